#include "platform/atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/deadline.h"
#include "platform/error.h"
#include "platform/hex.h"
#include "platform/retry.h"

namespace dorvex {

namespace {

// The in-flight table. A slot goes FREE -> CLAIMED (its owner fills in the
// path and creates the file) -> ACTIVE; a signal handler may take an ACTIVE
// slot to REMOVING and, once the file is unlinked, to REMOVED. The owner holds
// it CLAIMED again while it renames the file. Only the owner makes a slot
// FREE again, so a handler never reads a path that is being overwritten.
enum SlotState : int { FREE, CLAIMED, ACTIVE, REMOVING, REMOVED };

struct Slot {
    std::atomic<int> state{FREE};
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need lock-free atomics");

constinit Slot g_slots[AtomicFile::MAX_IN_FLIGHT]{};

// Set for good by close_for_exit(): the process is ending.
constinit std::atomic<bool> g_closed{false};

// A writer that would start a file once the process is ending waits for the
// end instead: anything it created now could no longer be cleaned up.
void park_if_closed() noexcept {
    if (!g_closed.load()) return;
    for (;;) ::pause();
}

// The slot stays CLAIMED until the file exists (see the constructor).
int claim_slot(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;  // open(2) would refuse it anyway
    for (std::size_t i = 0; i < AtomicFile::MAX_IN_FLIGHT; ++i) {
        int expected = FREE;
        if (g_slots[i].state.compare_exchange_strong(expected, CLAIMED)) {
            if (g_closed.load()) {
                g_slots[i].state.store(FREE);
                park_if_closed();
            }
            std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void release_slot(int i) noexcept {
    if (i < 0) return;
    std::atomic<int>& state = g_slots[i].state;
    for (;;) {
        int s = state.load(std::memory_order_acquire);
        if (s == REMOVING) {
            sched_yield();  // a handler on another thread is unlinking it
        } else if (s == ACTIVE) {
            if (state.compare_exchange_weak(s, FREE, std::memory_order_acq_rel)) return;
        } else {
            state.store(FREE, std::memory_order_release);
            return;
        }
    }
}

// Longest part of the target's name kept in the temporary name, so that the
// latter stays within NAME_MAX (255) with the dot, ".tmp-" and 16 hex digits.
constexpr std::size_t MAX_NAME_PART = 255 - 1 - 5 - 16;

std::string random_hex(const std::string& path) {
    unsigned char random[8];
    std::size_t got = 0;
    while (got < sizeof random) {
        const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw SystemError("getrandom for", path, errno);
        got += static_cast<std::size_t>(n);
    }
    return to_hex(random, sizeof random);
}

std::string temp_name_for(const std::string& path, const std::string& hex) {
    const std::size_t slash = path.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    std::string out = path.substr(0, base) + ".";
    out.append(path, base, MAX_NAME_PART);
    out.append(".tmp-");
    out.append(hex);
    return out;
}

// A file that replaces another keeps its owner, group and permission bits
// (root rewriting a user's file must not take it over), as far as the process
// may set them: what it may not is left as created. Not for a link or any
// other non-regular file at the target, which is replaced, not imitated.
void keep_owner_and_mode(int fd, int dirfd, const std::string& target) noexcept {
    struct stat old;
    if (retry_on_eintr(
            [&] { return ::fstatat(dirfd, target.c_str(), &old, AT_SYMLINK_NOFOLLOW); }) != 0 ||
        !S_ISREG(old.st_mode))
        return;
    struct stat now;
    if (retry_on_eintr([&] { return ::fstat(fd, &now); }) != 0) return;
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        // Either may be refused alone: a group the process is in, another owner.
        if (retry_on_eintr([&] { return ::fchown(fd, old.st_uid, old.st_gid); }) != 0)
            (void)retry_on_eintr([&] { return ::fchown(fd, -1, old.st_gid); });
    }
    // After the owner: changing it may clear bits.
    (void)retry_on_eintr([&] { return ::fchmod(fd, old.st_mode & 0777); });
}

}  // namespace

void AtomicFile::write(const std::string& path, std::string_view bytes) {
    AtomicFile file(path);
    file.append(bytes);
    file.commit();
}

void AtomicFile::write(int dirfd, const std::string& name, const std::string& path,
                       std::string_view bytes) {
    AtomicFile file(dirfd, name, path);
    file.append(bytes);
    file.commit();
}

void AtomicFile::remove_in_flight() noexcept {
    for (Slot& slot : g_slots) {
        int expected = ACTIVE;
        if (slot.state.compare_exchange_strong(expected, REMOVING, std::memory_order_acq_rel)) {
            ::unlink(slot.path);
            slot.state.store(REMOVED, std::memory_order_release);
        }
    }
}

void AtomicFile::close_for_exit() noexcept {
    g_closed.store(true);
    // Creations and renames under way finish first (within reason: a file
    // system that hangs must not make the interrupt hang too).
    const Deadline deadline(2'000'000'000);
    for (Slot& slot : g_slots)
        while (slot.state.load() == CLAIMED && !deadline.passed()) sched_yield();
    remove_in_flight();
}

AtomicFile::AtomicFile(std::string path) : AtomicFile(AT_FDCWD, path, path) {}

AtomicFile::AtomicFile(int dirfd, std::string name, std::string path)
    : _path(std::move(path)), _dirfd(dirfd), _name(std::move(name)) {
    // A name taken by someone else (EEXIST) is practically impossible with 64
    // random bits, but costs only another try.
    for (int attempt = 0;; ++attempt) {
        const std::string hex = random_hex(_path);
        _temp_path = temp_name_for(_path, hex);
        _temp_name = temp_name_for(_name, hex);
        // Listed before it exists, so that no moment is left in which the
        // file exists but a handler would not know it.
        _slot = claim_slot(_temp_path);
        if (_slot < 0) park_if_closed();
        _fd = ::openat(_dirfd, _temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (_fd >= 0) {
            if (_slot >= 0) g_slots[_slot].state.store(ACTIVE, std::memory_order_release);
            return;
        }
        const int err = errno;
        release_slot(std::exchange(_slot, -1));
        if ((err == EEXIST && attempt < 8) || err == EINTR) continue;
        _finished = true;
        throw SystemError("create", _path, err);
    }
}

AtomicFile::~AtomicFile() {
    _discard();
}

void AtomicFile::append(std::string_view bytes) {
    if (_finished) throw SystemError("write", _path, EBADF);
    while (!bytes.empty()) {
        const ssize_t n = ::write(_fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) _fail("write", errno);
        if (n == 0) _fail("write", ENOSPC);  // no progress: never loop forever
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void AtomicFile::commit() {
    if (_finished) throw SystemError("rename", _path, EBADF);
    keep_owner_and_mode(_fd, _dirfd, _name);
    if (retry_on_eintr([this] { return ::fsync(_fd); }) != 0) _fail("fsync", errno);
    // close can report a delayed write error (NFS); it releases the fd anyway.
    if (::close(std::exchange(_fd, -1)) != 0) _fail("close", errno);
    // Held CLAIMED while renaming, so that close_for_exit() lets the rename
    // finish. When a handler has taken the file away, the rename below fails,
    // unless the process is ending: then the writer just waits for the end.
    int expected = ACTIVE;
    if (_slot < 0 || !g_slots[_slot].state.compare_exchange_strong(expected, CLAIMED))
        park_if_closed();
    // No fsync of the directory: a crash before the rename reaches the disk
    // leaves the old file, which is one of the two allowed outcomes.
    if (retry_on_eintr(
            [this] { return ::renameat(_dirfd, _temp_name.c_str(), _dirfd, _name.c_str()); }) != 0)
        _fail("rename", errno);
    _finished = true;
    release_slot(std::exchange(_slot, -1));
}

void AtomicFile::_fail(const char* operation, int err) {
    _discard();
    throw SystemError(operation, _path, err);
}

void AtomicFile::_discard() noexcept {
    if (_fd >= 0) ::close(std::exchange(_fd, -1));
    if (!_finished) retry_on_eintr([this] { return ::unlinkat(_dirfd, _temp_name.c_str(), 0); });
    _finished = true;
    release_slot(std::exchange(_slot, -1));
}

}  // namespace dorvex
