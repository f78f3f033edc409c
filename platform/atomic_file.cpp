#include "platform/atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <utility>

#include "platform/deadline.h"
#include "platform/error.h"
#include "platform/file_descriptor.h"
#include "platform/hex.h"
#include "platform/retry.h"

namespace dorvex {

// The in-flight table: a list of slots that only grows (a slot, once listed,
// stays for the life of the process and is used again), so a handler can walk
// it at any moment and every writer finds a slot. A slot goes FREE -> CLAIMED
// (its owner fills in the name and creates or links the file) -> ACTIVE; a
// signal handler may take an ACTIVE slot to REMOVING and, once the file is
// unlinked, to REMOVED. The owner holds it CLAIMED again while it renames the
// file. Only the owner makes a slot FREE again, so a handler never reads a
// name that is being overwritten.
enum SlotState : int { FREE, CLAIMED, ACTIVE, REMOVING, REMOVED };

struct InFlightSlot {
    std::atomic<int> state{CLAIMED};
    int dirfd = AT_FDCWD;
    char name[PATH_MAX];
    InFlightSlot* next = nullptr;  // set before the slot is listed, never changed
};

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need lock-free atomics");
static_assert(std::atomic<InFlightSlot*>::is_always_lock_free, "signal handlers walk the list");

constinit std::atomic<InFlightSlot*> g_slots{nullptr};

// Set for good by close_for_exit(): the process is ending.
constinit std::atomic<bool> g_closed{false};

constinit std::atomic<bool> g_unnamed{true};

// A writer that would start a file once the process is ending waits for the
// end instead: anything it created now could no longer be cleaned up.
void park_if_closed() noexcept {
    if (!g_closed.load()) return;
    for (;;) ::pause();
}

// Lists the temporary file `name` of `dirfd` before it exists; the slot stays
// CLAIMED until the file is there. Null when the name is too long for the
// table (the system refuses such a name anyway). Parks once the process ends:
// either a handler sees the slot claimed and waits, or the claim sees that
// the handler has begun (both are sequentially consistent).
InFlightSlot* claim_slot(int dirfd, const std::string& name) {
    if (name.size() >= PATH_MAX) return nullptr;
    InFlightSlot* slot = nullptr;
    for (InFlightSlot* s = g_slots.load(); s != nullptr && slot == nullptr; s = s->next) {
        int expected = FREE;
        if (s->state.compare_exchange_strong(expected, CLAIMED)) slot = s;
    }
    if (slot == nullptr) {
        slot = new InFlightSlot;  // CLAIMED
        InFlightSlot* head = g_slots.load();
        do {
            slot->next = head;
        } while (!g_slots.compare_exchange_weak(head, slot));
    }
    if (g_closed.load()) {
        slot->state.store(FREE);
        park_if_closed();
    }
    slot->dirfd = dirfd;
    std::memcpy(slot->name, name.c_str(), name.size() + 1);
    return slot;
}

void release_slot(InFlightSlot* slot) noexcept {
    if (slot == nullptr) return;
    std::atomic<int>& state = slot->state;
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

// Unlinks the file of an ACTIVE slot; false when the slot was not ACTIVE,
// with its state in `seen`.
bool remove_active(InFlightSlot& slot, int& seen) noexcept {
    seen = ACTIVE;
    if (!slot.state.compare_exchange_strong(seen, REMOVING)) return false;
    ::unlinkat(slot.dirfd, slot.name, 0);
    slot.state.store(REMOVED, std::memory_order_release);
    return true;
}

// Whether /proc/self/fd lets an unnamed file be given a name (linkat through
// it needs no privilege, unlike AT_EMPTY_PATH).
bool can_link_unnamed() {
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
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

// A temporary name matches exactly: the prefix, then 16 lowercase hex digits.
bool is_hex16(std::string_view text) {
    return text.size() == 16 &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

void AtomicFile::write(const FileRef& target, std::string_view bytes) {
    AtomicFile file(target);
    file.append(bytes);
    file.commit();
}

void AtomicFile::remove_in_flight() noexcept {
    int seen;
    for (InFlightSlot* s = g_slots.load(); s != nullptr; s = s->next) remove_active(*s, seen);
}

void AtomicFile::close_for_exit() noexcept {
    g_closed.store(true);
    // Files being created or renamed are waited for, passes are made until
    // none is left, so that a rename begun after a pass went by is seen too
    // (within reason: a file system that hangs must not make the interrupt
    // hang too).
    const Deadline deadline(2'000'000'000);
    for (;;) {
        bool busy = false;
        for (InFlightSlot* s = g_slots.load(); s != nullptr; s = s->next) {
            int seen;
            if (!remove_active(*s, seen) && (seen == CLAIMED || seen == REMOVING)) busy = true;
        }
        if (!busy || deadline.passed()) return;
        sched_yield();
    }
}

bool AtomicFile::is_temp_name_of(std::string_view name, std::string_view target_name) {
    const std::size_t part = std::min(target_name.size(), MAX_NAME_PART);
    if (name.size() != 1 + part + 5 + 16 || name[0] != '.') return false;
    name.remove_prefix(1);
    if (name.substr(0, part) != target_name.substr(0, part)) return false;
    name.remove_prefix(part);
    return name.substr(0, 5) == ".tmp-" && is_hex16(name.substr(5));
}

// The lock tells: a writer holds its temporary file locked until it is
// renamed or removed, and the lock goes with the writer's process, so a file
// that can be locked at once has no writer left. One created but not yet
// locked is left by its writer when it finds it gone (see _create_named).
bool AtomicFile::remove_stale(const FileRef& file) {
    const int dirfd = file.dirfd;
    const std::string& name = file.name;
    const std::string& path = file.path;
    int raw;
    do {
        raw = ::openat(dirfd, name.c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    const FileDescriptor fd(raw);
    if (!fd.is_open()) {
        // Gone meanwhile, or a link, socket or the like that no writer made.
        if (errno == ENOENT || errno == ELOOP || errno == ENXIO) return false;
        throw SystemError("remove stale temporary file", path, errno);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) throw SystemError("remove stale temporary file", path, errno);
    if (!S_ISREG(st.st_mode)) return false;
    int locked;
    do {
        locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) return false;  // being written, or no locks here: never debris then
    struct stat now;
    if (::fstatat(dirfd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return false;
        throw SystemError("remove stale temporary file", path, errno);
    }
    if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) return false;
    if (::unlinkat(dirfd, name.c_str(), 0) != 0) {
        if (errno == ENOENT) return false;
        throw SystemError("remove stale temporary file", path, errno);
    }
    return true;
}

void AtomicFile::use_unnamed_files(bool use) {
    g_unnamed.store(use);
}

AtomicFile::AtomicFile(const FileRef& file)
    : _path(file.path), _dirfd(file.dirfd), _name(file.name) {
    park_if_closed();
    if (!_create_unnamed()) _create_named();
}

// The name for the next try; a name taken by someone else (EEXIST) is
// practically impossible with 64 random bits, but costs only another try.
std::pair<std::string, std::string> AtomicFile::_new_temp_name() const {
    const std::string hex = random_hex(_path);
    return {temp_name_for(_name, hex), temp_name_for(_path, hex)};
}

bool AtomicFile::_create_unnamed() {
    if (!g_unnamed.load() || !can_link_unnamed()) return false;
    const std::size_t slash = _name.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : _name.substr(0, slash + 1);
    do {
        _fd = ::openat(_dirfd, dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    } while (_fd < 0 && errno == EINTR);
    // Any failure (no such files on this file system: EOPNOTSUPP, EISDIR,
    // EINVAL; or one a named file meets as well) goes the named way, which
    // reports its own error.
    if (_fd < 0) return false;
    // Locked before it has a name, so no cleaner ever takes it for debris.
    (void)::flock(_fd, LOCK_EX);
    _unnamed = true;
    return true;
}

void AtomicFile::_create_named() {
    for (int attempt = 0;; ++attempt) {
        std::tie(_temp_name, _temp_path) = _new_temp_name();
        // Listed before it exists, so that no moment is left in which the
        // file exists but a handler would not know it.
        _slot = claim_slot(_dirfd, _temp_name);
        if (_slot == nullptr) park_if_closed();
        _fd = ::openat(_dirfd, _temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (_fd < 0) {
            const int err = errno;
            release_slot(std::exchange(_slot, nullptr));
            if ((err == EEXIST && attempt < 8) || err == EINTR) continue;
            _finished = true;
            throw SystemError("create", _path, err);
        }
        if (_slot != nullptr) _slot->state.store(ACTIVE, std::memory_order_release);
        // A cleaner that found the file in the moment before it was locked
        // has removed it: the file is dropped and another name tried. A
        // failed lock (no locks on this file system) leaves cleaners unable
        // to lock it either, so they leave it alone.
        while (::flock(_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat mine, named;
        if (::fstat(_fd, &mine) == 0 &&
            ::fstatat(_dirfd, _temp_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            mine.st_dev == named.st_dev && mine.st_ino == named.st_ino)
            return;
        ::close(std::exchange(_fd, -1));
        release_slot(std::exchange(_slot, nullptr));
        if (attempt >= 8) {
            _finished = true;
            throw SystemError("create", _path, ENOENT);
        }
    }
}

// Links the unnamed file under a temporary name, with its slot CLAIMED so
// that a handler lets the rename that follows finish.
void AtomicFile::_give_name() {
    char fd_path[40];
    std::snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", _fd);
    for (int attempt = 0;; ++attempt) {
        auto [temp_name, temp_path] = _new_temp_name();
        _slot = claim_slot(_dirfd, temp_name);
        if (_slot == nullptr) park_if_closed();
        if (::linkat(AT_FDCWD, fd_path, _dirfd, temp_name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            _temp_name = std::move(temp_name);
            _temp_path = std::move(temp_path);
            return;
        }
        const int err = errno;
        release_slot(std::exchange(_slot, nullptr));
        if ((err == EEXIST && attempt < 8) || err == EINTR) continue;
        _fail("link", err);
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
    if (_unnamed) _give_name();  // its slot is CLAIMED from here to the rename
    // The lock stays with this copy until the rename is done, so that no
    // cleaner takes the named file for debris before.
    const FileDescriptor lock(::fcntl(_fd, F_DUPFD_CLOEXEC, 0));
    // close can report a delayed write error (NFS); it releases the fd anyway.
    if (::close(std::exchange(_fd, -1)) != 0) _fail("close", errno);
    // Held CLAIMED while renaming, so that close_for_exit() lets the rename
    // finish. When a handler has taken the file away, the rename below fails,
    // unless the process is ending: then the writer just waits for the end.
    int expected = ACTIVE;
    if (!_unnamed && (_slot == nullptr || !_slot->state.compare_exchange_strong(expected, CLAIMED)))
        park_if_closed();
    // No fsync of the directory: a crash before the rename reaches the disk
    // leaves the old file, which is one of the two allowed outcomes.
    if (retry_on_eintr(
            [this] { return ::renameat(_dirfd, _temp_name.c_str(), _dirfd, _name.c_str()); }) != 0)
        _fail("rename", errno);
    _finished = true;
    release_slot(std::exchange(_slot, nullptr));
}

FileDescriptor AtomicFile::read_back() const {
    char proc_path[40];
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", _fd);
    FileDescriptor fd(retry_on_eintr([&] { return ::open(proc_path, O_RDONLY | O_CLOEXEC); }));
    // Without /proc only a named file can be opened again.
    if (!fd.is_open() && !_temp_name.empty())
        fd = FileDescriptor(retry_on_eintr([this] {
            return ::openat(_dirfd, _temp_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        }));
    if (!fd.is_open()) throw SystemError("open", _temp_path.empty() ? _path : _temp_path, errno);
    return fd;
}

void AtomicFile::_fail(const char* operation, int err) {
    const std::string temp_path = _temp_path;
    const int left = _discard();
    if (left == 0) throw SystemError(operation, _path, err);
    throw SystemError(
        operation, _path, err,
        "the temporary file '" + temp_path + "' is left behind: " + std::strerror(left));
}

int AtomicFile::_discard() noexcept {
    if (_fd >= 0) ::close(std::exchange(_fd, -1));
    int left = 0;
    if (!_finished && !_temp_name.empty() &&
        retry_on_eintr([this] { return ::unlinkat(_dirfd, _temp_name.c_str(), 0); }) != 0 &&
        errno != ENOENT)
        left = errno;
    _finished = true;
    release_slot(std::exchange(_slot, nullptr));
    return left;
}

}  // namespace dorvex
