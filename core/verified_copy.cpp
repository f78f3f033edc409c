#include "core/verified_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "core/digest_state.h"
#include "core/hashfile.h"
#include "platform/atomic_file.h"
#include "platform/error.h"

namespace dorvex {

namespace {

constinit std::atomic<CopyHook> g_copy_hook{nullptr};

// Reads up to n bytes; fewer only at the end of the file. A failure to read
// the candidate is a SourceError, one to read back the copy a SystemError.
std::size_t read_full(int fd, unsigned char* buf, std::size_t n, const std::string& path,
                      bool source) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && source) throw SourceError(SystemError("read", path, errno).what(), errno);
        if (r < 0) throw SystemError("read", path, errno);
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

// The digest (as bytes) of everything from the descriptor's position on;
// each block also goes to `sink` when one is given.
template <class Sink>
std::string digest_of(int fd, HashAlgo algo, const std::string& path, bool source, Sink sink) {
    thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[BLOCKSIZE]);
    DigestState state;
    state.init(algo);
    std::uint64_t done = 0;
    for (;;) {
        const std::size_t n = read_full(fd, buffer.get(), BLOCKSIZE, path, source);
        if (n == 0) break;
        state.update(buffer.get(), n);
        sink(buffer.get(), n);
        done += n;
        if (CopyHook hook = g_copy_hook.load(std::memory_order_relaxed)) hook(path, done);
        if (n < BLOCKSIZE) break;
    }
    unsigned char out[MAX_DIGEST_SIZE];
    state.finish(out);
    return std::string(reinterpret_cast<const char*>(out), digest_size(algo));
}

void check_target_unchanged(int dirfd, const std::string& name, const std::string& path,
                            const TargetState& target) {
    struct stat st;
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        throw SystemError("stat", path, errno);
    if (!S_ISREG(st.st_mode) || st.st_dev != target.id.dev || st.st_ino != target.id.ino ||
        st.st_nlink != 1 || st.st_mtim.tv_sec != target.mtime.tv_sec ||
        st.st_mtim.tv_nsec != target.mtime.tv_nsec)
        throw Error(path + ": changed while it was being restored; left as it is");
}

OpenedFile open_source(const std::string& source) {
    try {
        return open_regular_file({AT_FDCWD, source, source});
    } catch (const SystemError& e) {
        throw SourceError(e.what(), e.code());
    }
}

}  // namespace

CopyResult copy_verified(const std::string& source, int dirfd, const std::string& name,
                         const std::string& path, HashAlgo algo, const std::string& digest,
                         const TargetState& target) {
    OpenedFile src = open_source(source);
    AtomicFile temp(FileRef{dirfd, name, path});
    const std::string copied =
        digest_of(src.fd.get(), algo, source, true, [&](const unsigned char* data, std::size_t n) {
            temp.append(std::string_view(reinterpret_cast<const char*>(data), n));
        });
    if (copied != digest) return CopyResult::MISMATCH;

    // The copy is flushed, dropped from the cache and read back, so that the
    // digest checked is that of what the disk holds.
    // The copy may have no name yet: messages name the file it replaces.
    FileDescriptor back = temp.read_back();
    if (::fsync(back.get()) != 0) throw SystemError("fsync the new copy of", path, errno);
    (void)::posix_fadvise(back.get(), 0, 0, POSIX_FADV_DONTNEED);
    if (digest_of(back.get(), algo, path, false, [](const unsigned char*, std::size_t) {}) !=
        digest)
        throw Error(path + ": the written copy does not read back as written");

    // The damaged file's own time, to the nanosecond: the next check then finds
    // the time its index entry holds and the right content, and says ok.
    const struct timespec times[2] = {{0, UTIME_OMIT}, target.mtime};
    if (::futimens(back.get(), times) != 0)
        throw SystemError("set the time of the new copy of", path, errno);
    check_target_unchanged(dirfd, name, path, target);
    temp.commit();
    if (::fsync(dirfd) != 0) throw SystemError("fsync", path, errno);
    return CopyResult::RESTORED;
}

bool has_digest(const std::string& source, HashAlgo algo, const std::string& digest) {
    OpenedFile src = open_source(source);
    return digest_of(src.fd.get(), algo, source, true, [](const unsigned char*, std::size_t) {}) ==
           digest;
}

void set_copy_hook(CopyHook hook) {
    g_copy_hook.store(hook);
}

}  // namespace dorvex
