// Helpers shared by the tests: a fresh temporary directory per test, small
// file utilities, the test data files, and running code as a user without
// root's rights.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"

namespace dorvex::test {

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "dorvex-test-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        _path = tmpl;
    }
    ~TempDir() {
        // Give back permissions a test may have taken away, then remove.
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(
                 _path, std::filesystem::directory_options::skip_permission_denied, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_symlink()) ::chmod(it->path().c_str(), 0700);
        }
        ::chmod(_path.c_str(), 0700);
        std::filesystem::remove_all(_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return _path; }
    std::string operator/(const std::string& rel) const { return _path + "/" + rel; }

  private:
    std::string _path;
};

// A test fixture with its own temporary directory.
class TempDirTest : public ::testing::Test {
  protected:
    TempDir tmp;
};

// Makes `dir` the working directory for its lifetime, then goes back.
class WorkingDirectory {
  public:
    explicit WorkingDirectory(const std::string& dir) : _saved(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~WorkingDirectory() {
        std::error_code ec;
        std::filesystem::current_path(_saved, ec);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

  private:
    std::filesystem::path _saved;
};

// A test fixture that works in its own temporary directory, so that paths
// read as a user would type them. The old working directory comes back
// before the temporary one is removed.
class InTempDirTest : public TempDirTest {
  private:
    WorkingDirectory _cwd{tmp.path()};
};

inline void write_file(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The bytes of a file under tests/data.
inline std::string data_file(const std::string& name) {
    return read_file(std::string(DORVEX_TEST_DATA) + "/" + name);
}

// The help screen of dorvex at a width of `columns` (50, 60, 80 or 200): at
// 50 help texts are wrapped at 50 - 2 - 24 = 24 characters and the
// description is never re-wrapped; at 200 the usage (174 characters) fits on
// one line and no help text wraps.
inline std::string expected_help(int columns) {
    return data_file("help_" + std::to_string(columns) + ".txt");
}

// The usage lines at the head of the help screen, as errors repeat them.
inline std::string expected_usage(int columns) {
    const std::string help = expected_help(columns);
    return help.substr(0, help.find("\n\n") + 1);
}

inline std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Sorted names in a directory, to see what a write left behind.
inline std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return sorted(names);
}

// Whether `dir` is on tmpfs, whose files are always in memory.
inline bool on_tmpfs(const std::string& dir) {
    struct statfs fs;
    if (::statfs(dir.c_str(), &fs) != 0)
        throw std::runtime_error("statfs " + dir + ": " + std::strerror(errno));
    return fs.f_type == TMPFS_MAGIC;
}

// Writes the file's pages to the disk and drops them from memory, so that its
// next read has to wait for the disk.
inline void drop_from_cache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("open " + path + ": " + std::strerror(errno));
    // posix_fadvise returns its error rather than setting errno.
    const int err = ::fdatasync(fd) == 0 ? ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) : errno;
    ::close(fd);
    if (err != 0) throw std::runtime_error("drop " + path + " from memory: " + std::strerror(err));
}

// A truncation of `path` to nothing, under way on a thread of its own from
// construction; the destructor waits for it.
class TruncationUnderWay {
  public:
    explicit TruncationUnderWay(std::string path)
        : _path(std::move(path)), _thread([this] {
              _error = ::truncate(_path.c_str(), 0) == 0 ? 0 : errno;
              _done = true;
          }) {}
    ~TruncationUnderWay() {
        if (_thread.joinable()) _thread.join();
    }
    TruncationUnderWay(const TruncationUnderWay&) = delete;
    TruncationUnderWay& operator=(const TruncationUnderWay&) = delete;

    // The file's status once it shows its new size, or once the truncation
    // has returned (when it failed, say).
    struct stat wait_for_new_size() const {
        struct stat st;
        do {
            if (::stat(_path.c_str(), &st) != 0)
                throw std::runtime_error("stat " + _path + ": " + std::strerror(errno));
        } while (st.st_size != 0 && !_done);
        return st;
    }
    // Waits for the truncation to return: 0, or its errno.
    int finish() {
        _thread.join();
        return _error;
    }

  private:
    const std::string _path;
    std::atomic<bool> _done{false};
    int _error = 0;
    std::thread _thread;  // last: it starts once the rest is set
};

// Sets the modification time to seconds + nanoseconds.
inline void set_mtime(const std::string& path, long long sec, long nsec = 0) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(sec), nsec}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("utimensat " + path);
}

// Expects `fn` to throw a SystemError whose message is exactly `message`.
template <class Fn>
void expect_system_error(Fn fn, const std::string& message) {
    try {
        fn();
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const SystemError& e) {
        EXPECT_EQ(e.what(), message);
    }
}

inline bool is_root() {
    return ::geteuid() == 0;
}

// A user id under which no process runs, for a test that drops root's rights
// and limits the number of processes: that limit (RLIMIT_NPROC) counts every
// process of the user, so a user that others share would make the test
// depend on them.
inline uid_t unused_uid() {
    std::set<uid_t> used;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::ifstream status(e.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Uid:", 0) != 0) continue;
            std::istringstream ids(line.substr(4));
            for (uid_t id; ids >> id;) used.insert(id);
        }
    }
    uid_t uid = 64000;
    while (used.contains(uid)) --uid;
    return uid;
}

// The user a test runs code as when root's rights would let it read what it
// must not: as root, a user id no process has; otherwise the user itself.
inline uid_t unprivileged_uid() {
    return is_root() ? unused_uid() : ::getuid();
}

// Runs `fn` in a child process as unprivileged_uid(), without supplementary
// groups, and returns what it returned, or what it threw. A child that cannot
// drop root's rights or does not end normally yields a text that says so, so
// that a test comparing the result fails.
inline std::string as_unprivileged(const std::function<std::string()>& fn) {
    const uid_t uid = unprivileged_uid();
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::close(out[0]);
        std::string result;
        if (is_root() && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                          ::setresuid(uid, uid, uid) != 0)) {
            // Said on the pipe, so that the parent's text names the cause.
            result = std::string("cannot drop root's rights: ") + std::strerror(errno);
        } else {
            try {
                result = fn();
            } catch (const std::exception& e) {
                result = std::string("exception: ") + e.what();
            }
        }
        for (std::size_t at = 0; at < result.size();) {
            const ssize_t n = ::write(out[1], result.data() + at, result.size() - at);
            if (n <= 0) ::_exit(121);
            at += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    std::string result;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
        if (n > 0)
            result.append(buf, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status))
        return "child as user " + std::to_string(uid) + " ended by signal " +
               std::to_string(WTERMSIG(status)) + " after: " + result;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child as user " + std::to_string(uid) + " ended with exit status " +
               std::to_string(WEXITSTATUS(status)) + " after: " + result;
    return result;
}

}  // namespace dorvex::test
