// Helpers shared by the tests: a fresh temporary directory per test and
// small file utilities.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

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

// Whether every directory from the root down to `dir` lets any user enter it.
inline bool others_can_enter(const std::filesystem::path& dir) {
    std::filesystem::path at = "/";
    for (const auto& part : std::filesystem::absolute(dir).relative_path()) {
        at /= part;
        struct stat st;
        if (::stat(at.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    }
    return true;
}

}  // namespace dorvex::test
