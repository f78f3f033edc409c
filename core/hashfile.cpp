#include "core/hashfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/digest_state.h"
#include "core/hash_algo.h"
#include "core/piece_share.h"
#include "platform/blake3_subtree.h"
#include "platform/disk_reads.h"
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

// The first read of a file asks for what is in memory without waiting for the
// disk, which tells whether the file had to come from the disk: the same one
// system call when it was there, more when it was not. The kernel also refuses
// such a read now and then for pages it has (where it would start its own
// read-ahead), so a refused read counts as a wait only when this thread has
// made the disk work since the last refusal. (The refused read itself may be
// the one that started the disk's read, so the count is not taken before it.)
ssize_t first_read(int fd, unsigned char* buf, std::size_t n, bool& waited) {
    const ssize_t r = read_if_cached(fd, buf, n, -1);
    waited = r < 0;  // EAGAIN; or a file system that cannot tell
    if (r >= 0 || errno == EINTR) return r;
    const bool refused = errno == EAGAIN;
    const ssize_t got = ::read(fd, buf, n);
    if (refused) {
        const int read_error = errno;  // the caller reports it, not the count's
        waited = disk_read_since_last_asked();
        errno = read_error;
    }
    return got;
}

// Fills buf up to n bytes unless the end of the file comes first; `end` tells
// that the end was met, so that no further read is needed. The end is an empty
// read, or a short read that brings the file to `left`, the bytes its stamp
// said were still to come: that saves a small file its second read, and a file
// that grew meanwhile has another stamp afterwards and is read again.
// The first block of a file (`waited` given) tells whether it waited for the disk.
std::size_t read_block(int fd, unsigned char* buf, std::size_t n, bool* waited,
                       const std::string& path, std::uint64_t left, bool& end) {
    std::size_t got = 0;
    while (got < n) {
        const std::size_t asked = n - got;
        ssize_t r =
            waited && got == 0 ? first_read(fd, buf, n, *waited) : ::read(fd, buf + got, asked);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw SystemError("read", path, errno);
        }
        got += static_cast<std::size_t>(r);
        if (r == 0 || (static_cast<std::size_t>(r) < asked && got == left)) {
            end = true;
            break;
        }
    }
    return got;
}

// One block buffer per thread, allocated once.
unsigned char* block_buffer() {
    thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[BLOCKSIZE]);
    return buffer.get();
}

// One read of the file from its position to its end into the thread's digest
// state; the digest goes to `out`, and whether its start waited for the disk
// to `waited`. `size` is the file's size from its stamp (0: read to an empty
// read).
void digest_of(int fd, Algo algo, const std::string& path, const HitFn& hit, BlockHook hook,
               unsigned char* out, bool& waited, std::uint64_t size) {
    // One digest state per thread, allocated once.
    unsigned char* const buffer = block_buffer();
    thread_local DigestState hasher;

    hasher.init(algo);
    bool end = false;
    for (std::uint64_t done = 0; !end;) {
        const std::uint64_t left = size > done ? size - done : 0;
        std::size_t n =
            read_block(fd, buffer, BLOCKSIZE, done == 0 ? &waited : nullptr, path, left, end);
        if (n == 0) break;
        // Read-ahead advice pays only for files longer than one block; for
        // the many small ones it would be one more system call each.
        if (done == 0 && n == BLOCKSIZE) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        hasher.update(buffer, n);
        done += n;
        if (hit) hit(n);
        if (hook) hook(path, done);
    }
    hasher.finish(out);
}

// A BLAKE3 file at least this long is hashed in pieces of PIECE bytes by
// the workers that are spare, each piece a subtree of whole blocks: below it
// the pieces are too few to be worth the invitations.
constexpr std::uint64_t PIECE = std::uint64_t{8} << 20;
constexpr std::uint64_t MIN_PIECES_FILE = 4 * PIECE;
constexpr std::uint64_t BLOCK_CHUNKS = BLOCKSIZE / Blake3Subtree::CHUNK_LEN;
static_assert(PIECE % BLOCKSIZE == 0 && BLOCKSIZE % Blake3Subtree::CHUNK_LEN == 0);

// Up to n bytes at `offset`, fewer only at the end of the file.
std::size_t read_at(int fd, unsigned char* buf, std::size_t n, std::uint64_t offset,
                    const std::string& path) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw SystemError("read", path, errno);
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

// Whether the first block of the file is in memory, asked without waiting for
// the disk and without moving the file position.
bool first_block_cached(int fd) {
    ssize_t r;
    do r = read_if_cached(fd, block_buffer(), BLOCKSIZE, 0);
    while (r < 0 && errno == EINTR);
    return r >= 0;
}

enum class Read { SERIAL, COLD_SERIAL, IN_PIECES };

// Pieces pay only where the bytes come from memory: a disk reads one stream
// in order faster than several at once, so a file whose start is not in the
// page cache is read serially (COLD_SERIAL).
Read how_to_read(int fd, Algo algo, std::int64_t size) {
    if (!Blake3Subtree::AVAILABLE || algo != Algo::BLAKE3 ||
        size < static_cast<std::int64_t>(MIN_PIECES_FILE) || PieceShare::spare_workers() == 0)
        return Read::SERIAL;
    return first_block_cached(fd) ? Read::IN_PIECES : Read::COLD_SERIAL;
}

// One read of a BLAKE3 file of about `size` bytes, whose start is in memory,
// on the spare workers: the pieces before the last byte in parallel, the rest
// to the end of the file here, in blocks of BLOCKSIZE as a serial read has
// them (a hit per block).
// False when the file ended within the pieces: it shrank, and the digest is
// of nothing it ever held.
bool digest_in_pieces(int fd, std::uint64_t size, const std::string& path, const HitFn& hit,
                      BlockHook hook, unsigned char* out) {
    const std::uint64_t pieces = (size - 1) / PIECE;
    std::vector<Blake3Subtree::Cv> cvs(pieces);
    std::atomic<bool> shrank{false};
    std::atomic<std::uint64_t> done{0};
    auto block_done = [&](std::size_t n, const HitFn& piece_hit) {
        if (piece_hit) piece_hit(n);
        const std::uint64_t so_far = done.fetch_add(n, std::memory_order_relaxed) + n;
        if (hook) hook(path, so_far);
    };
    PieceShare::run(
        pieces,
        [&](std::size_t p, const HitFn& piece_hit) {
            unsigned char* const buffer = block_buffer();
            const std::uint64_t first = p * PIECE;
            Blake3Subtree part(first / Blake3Subtree::CHUNK_LEN);
            for (std::uint64_t at = first; at < first + PIECE; at += BLOCKSIZE) {
                const std::size_t n = read_at(fd, buffer, BLOCKSIZE, at, path);
                if (n < BLOCKSIZE) {
                    shrank = true;
                    if (n > 0) block_done(n, piece_hit);
                    return;
                }
                part.append(
                    Blake3Subtree::subtree(buffer, BLOCK_CHUNKS, at / Blake3Subtree::CHUNK_LEN),
                    BLOCK_CHUNKS);
                block_done(n, piece_hit);
                if (shrank) return;
            }
            cvs[p] = part.finish_subtree();
        },
        hit);
    if (shrank) return false;
    Blake3Subtree tree;
    for (const Blake3Subtree::Cv& cv : cvs) tree.append(cv, PIECE / Blake3Subtree::CHUNK_LEN);
    unsigned char* const buffer = block_buffer();
    for (std::uint64_t at = pieces * PIECE;;) {
        const std::size_t n = read_at(fd, buffer, BLOCKSIZE, at, path);
        if (n == 0) break;
        tree.update(buffer, n);
        at += n;
        block_done(n, hit);
    }
    return tree.finalize(out);
}

}  // namespace

std::string hashfile(const std::string& path, std::string_view hash_algo, const HitFn& hit) {
    const Algo algo = choose_algo(hash_algo);
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw SystemError("open", path, errno);
    unsigned char digest[MAX_DIGEST_SIZE];
    bool waited = false;
    digest_of(fd.get(), algo, path, hit, nullptr, digest, waited, 0);
    return to_hex(digest, digest_size(algo));
}

std::string FileDigest::hex() const {
    return to_hex(bytes, digest_size(algo));
}

FileDigest hashfile_settled(const FileRef& ref, std::string_view hash_algo, const HitFn& hit,
                            BlockHook hook) {
    const std::string& path = ref.path;
    // Opened first: the open takes the place of the stat that came before
    // the hashing, and a file that is gone is reported as such before any
    // fault of the algorithm recorded for it.
    OpenedFile file = open_regular_file(ref);
    const Algo algo = choose_algo(hash_algo);
    FileDigest result;
    result.algo = algo;
    result.stamp = file.stamp;
    for (int reads = 1;; ++reads) {
        // The last read allowed is a serial one, which takes the file as it
        // is, shrunk or not.
        const Read how =
            reads < MAX_READS ? how_to_read(file.fd.get(), algo, result.stamp.size) : Read::SERIAL;
        bool whole = true;
        if (how == Read::IN_PIECES) {
            result.waited_for_disk = false;  // its start was in memory
            whole = digest_in_pieces(file.fd.get(), static_cast<std::uint64_t>(result.stamp.size),
                                     path, hit, hook, result.bytes);
        } else {
            digest_of(file.fd.get(), algo, path, hit, hook, result.bytes, result.waited_for_disk,
                      result.stamp.size > 0 ? static_cast<std::uint64_t>(result.stamp.size) : 0);
            // The refused look at the first block may have brought it in
            // before the read's own first look: the disk worked all the same.
            if (how == Read::COLD_SERIAL && !result.waited_for_disk)
                result.waited_for_disk = disk_read_since_last_asked();
        }
        const FileStamp after = file_stamp(file.fd.get(), path);
        if (after != result.stamp && after.mtime == result.stamp.mtime) result.time_pending = true;
        if ((after == result.stamp && whole) || reads == MAX_READS) return result;
        // Written while it was read: the digest may mix old and new bytes.
        // A file that cannot go back to its start is kept as read.
        if (::lseek(file.fd.get(), 0, SEEK_SET) != 0) return result;
        result.stamp = after;
    }
}

std::string hashtext(std::string_view text) {
    DigestState state(Algo::MD5);
    state.update(text);
    return state.hex();
}

}  // namespace dorvex
