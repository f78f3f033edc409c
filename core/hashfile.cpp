#include "core/hashfile.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "core/digest_state.h"
#include "core/hash_algo.h"
#include "platform/error.h"
#include "platform/file_descriptor.h"
#include "platform/hex.h"

namespace dorvex {

namespace {

using Algo = HashAlgo;

Algo choose_algo(std::string_view name) {
    const Algo algo = hash_algo_of(name);
    if (algo == Algo::NONE) throw Error("algo '" + std::string(name) + "' is unknown.");
    return algo;
}

thread_local bool t_waited_for_disk = false;
thread_local long t_blocks_seen = 0;

// Blocks this thread has had read from storage, where the kernel counts them
// per thread (task I/O accounting, shown in /proc/self/io); else none.
std::optional<long> blocks_read() {
    static const bool counted = ::access("/proc/self/io", F_OK) == 0;
    rusage usage;
    if (!counted || ::getrusage(RUSAGE_THREAD, &usage) != 0) return std::nullopt;
    return usage.ru_inblock;
}

// Whether this thread has had blocks read from storage since it last asked;
// true where the kernel does not count them.
bool blocks_read_since_last_asked() {
    const std::optional<long> now = blocks_read();
    if (!now) return true;
    const bool more = *now > t_blocks_seen;
    t_blocks_seen = *now;
    return more;
}

// The first read of a file asks for what is in memory without waiting for the
// disk, which tells whether the file had to come from the disk: the same one
// system call when it was there, more when it was not. The kernel also refuses
// such a read now and then for pages it has (where it would start its own
// read-ahead), so a refused read counts as a wait only when this thread has
// made the disk work since the last refusal. (The refused read itself may be
// the one that started the disk's read, so the count is not taken before it.)
ssize_t first_read(int fd, unsigned char* buf, std::size_t n) {
    iovec iov{buf, n};
    const ssize_t r = ::preadv2(fd, &iov, 1, -1, RWF_NOWAIT);  // -1: at the file position
    t_waited_for_disk = r < 0;  // EAGAIN; or a file system that cannot tell
    if (r >= 0 || errno == EINTR) return r;
    const bool refused = errno == EAGAIN;
    const ssize_t got = ::read(fd, buf, n);
    if (refused) {
        const int read_error = errno;  // the caller reports it, not the count's
        t_waited_for_disk = blocks_read_since_last_asked();
        errno = read_error;
    }
    return got;
}

// Fills buf up to n bytes unless the end of the file comes first; `end` tells
// that an empty read was met, so that no second one is needed to end the file.
std::size_t read_block(int fd, unsigned char* buf, std::size_t n, bool first,
                       const std::string& path, bool& end) {
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = first && got == 0 ? first_read(fd, buf, n) : ::read(fd, buf + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw SystemError("read", path, errno);
        }
        if (r == 0) {
            end = true;
            break;
        }
        got += static_cast<std::size_t>(r);
    }
    return got;
}

constinit std::atomic<BlockHook> g_block_hook{nullptr};

// One read of the file from its position to its end into the thread's digest
// state; the digest goes to `out`.
void digest_of(int fd, Algo algo, const std::string& path, const HitFn& hit, unsigned char* out) {
    // One block buffer and one digest state per thread, allocated once.
    thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[BLOCKSIZE]);
    thread_local DigestState hasher;

    hasher.init(algo);
    bool end = false;
    for (std::uint64_t done = 0; !end;) {
        std::size_t n = read_block(fd, buffer.get(), BLOCKSIZE, done == 0, path, end);
        if (n == 0) break;
        // Read-ahead advice pays only for files longer than one block; for
        // the many small ones it would be one more system call each.
        if (done == 0 && n == BLOCKSIZE) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        hasher.update(buffer.get(), n);
        done += n;
        if (hit) hit(n);
        if (BlockHook hook = g_block_hook.load(std::memory_order_relaxed)) hook(path, done);
    }
    hasher.finish(out);
}

}  // namespace

std::string hashfile(const std::string& path, std::string_view hash_algo, const HitFn& hit) {
    const Algo algo = choose_algo(hash_algo);
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw SystemError("open", path, errno);
    unsigned char digest[MAX_DIGEST_SIZE];
    digest_of(fd.get(), algo, path, hit, digest);
    return to_hex(digest, digest_size(algo));
}

std::string FileDigest::hex() const {
    return to_hex(bytes, digest_size(algo));
}

FileDigest hashfile_settled(int dirfd, const std::string& name, const std::string& path,
                            std::string_view hash_algo, const HitFn& hit) {
    // Opened first: the open takes the place of the stat that came before
    // the hashing, and a file that is gone is reported as such before any
    // fault of the algorithm recorded for it.
    OpenedFile file = open_regular_file(dirfd, name, path);
    const Algo algo = choose_algo(hash_algo);
    FileDigest result;
    result.algo = algo;
    result.stamp = file.stamp;
    for (int reads = 1;; ++reads) {
        digest_of(file.fd.get(), algo, path, hit, result.bytes);
        const FileStamp after = file_stamp(file.fd.get(), path);
        if (after == result.stamp || reads == MAX_READS) return result;
        // Written while it was read: the digest may mix old and new bytes.
        // A file that cannot go back to its start is kept as read.
        if (::lseek(file.fd.get(), 0, SEEK_SET) != 0) return result;
        result.stamp = after;
    }
}

bool last_read_waited_for_disk() {
    return t_waited_for_disk;
}

void set_block_hook(BlockHook hook) {
    g_block_hook.store(hook);
}

std::string hashtext(std::string_view text) {
    DigestState state;
    state.init(Algo::MD5);
    state.update(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    unsigned char out[MAX_DIGEST_SIZE];
    state.finish(out);
    return to_hex(out, digest_size(Algo::MD5));
}

}  // namespace dorvex
