// Runs the built dorvex as a user would: with pipes for standard output and
// standard error, or under a pseudo-terminal of a given width.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_util.h"

namespace dorvex::test {

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;  // standard output (under a terminal: everything the terminal got)
    std::string err;  // standard error (empty under a terminal)
};

struct RunOptions {
    std::string cwd = {};               // working directory; empty: inherit
    std::vector<std::string> env = {};  // "NAME=value" added to a clean environment
    int pty_columns = 0;                // > 0: run under a pseudo-terminal this wide
    int signal_after_ms = 0;            // > 0: send `signal` after this long, once it is caught
    int kill_after_ms = 0;              // > 0: send SIGKILL after this long (a safety net)
    int signal = SIGINT;                // what signal_after_ms sends
    // Runs in the child just before dorvex starts (working directory and
    // environment set): closes descriptors, sets limits, redirects.
    std::function<void()> child_setup = {};
    std::string bin = DORVEX_BIN;  // the program to run
    // Not 0: root runs the program as this user and group, without
    // supplementary groups, through setpriv (after child_setup).
    uid_t user = 0;
};

// Options that run the program as unprivileged_uid(), for a test of what an
// ordinary user may not read or write. As root, the program runs from a copy
// in `opts.cwd`, called by a path relative to it, so the user needs no right
// on the directories above; the working directory is opened to others.
inline RunOptions unprivileged(RunOptions opts) {
    if (!is_root()) return opts;
    if (opts.cwd.empty()) throw std::runtime_error("unprivileged runs need a working directory");
    const std::string name = ".bin-" + std::filesystem::path(opts.bin).filename().string();
    std::filesystem::copy_file(opts.bin, opts.cwd + "/" + name,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(opts.cwd + "/" + name, std::filesystem::perms(0755));
    std::filesystem::permissions(opts.cwd, std::filesystem::perms(0755));
    opts.bin = "./" + name;
    opts.user = unprivileged_uid();
    return opts;
}

namespace detail {

[[noreturn]] inline void exec_child(const std::vector<std::string>& args, const RunOptions& opts) {
    if (!opts.cwd.empty() && ::chdir(opts.cwd.c_str()) != 0) ::_exit(126);
    ::clearenv();
    ::setenv("PATH", "/usr/bin:/bin", 1);
    ::setenv("LANG", "C.UTF-8", 1);
    for (const std::string& kv : opts.env) ::putenv(const_cast<char*>(kv.c_str()));
    if (opts.child_setup) opts.child_setup();
    std::vector<std::string> words;
    if (opts.user != 0) {
        const std::string id = std::to_string(opts.user);
        words = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
    }
    words.push_back(opts.bin);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    const std::string why = "exec " + words.front() + ": " + std::strerror(errno) + "\n";
    [[maybe_unused]] const ssize_t said = ::write(2, why.data(), why.size());
    ::_exit(127);
}

inline int wait_status(pid_t pid) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Whether the process has its own handler for `sig` yet: before that (while
// the program loads) the signal would simply kill it.
inline bool catches(pid_t pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
        return (caught >> (sig - 1)) & 1;
    }
    return false;
}

// Reads the given descriptors until all of them reach their end. Sends the
// signal once `signal_after_ms` have passed and the program catches it, and
// SIGKILL after `kill_after_ms`, so a program that ignores the signal cannot
// hang a test.
inline void drain(std::vector<std::pair<int, std::string*>> fds, pid_t pid,
                  const RunOptions& opts) {
    const int signal_after_ms = opts.signal_after_ms, kill_after_ms = opts.kill_after_ms;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    bool signalled = false, killed = false;
    while (!fds.empty()) {
        std::vector<pollfd> pfds;
        for (auto& [fd, sink] : fds) pfds.push_back({fd, POLLIN, 0});
        int r = ::poll(pfds.data(), pfds.size(), 5);
        if (r < 0 && errno != EINTR) throw std::runtime_error("poll failed");
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (signal_after_ms > 0 && !signalled && waited >= signal_after_ms &&
            catches(pid, opts.signal)) {
            ::kill(pid, opts.signal);
            signalled = true;
        }
        if (kill_after_ms > 0 && !killed && waited >= kill_after_ms) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        for (std::size_t i = pfds.size(); i-- > 0;) {
            if (pfds[i].revents == 0) continue;
            char buf[65536];
            ssize_t n = ::read(pfds[i].fd, buf, sizeof buf);
            if (n > 0) {
                fds[i].second->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {  // a pty master says EIO at the end
                ::close(pfds[i].fd);
                fds.erase(fds.begin() + static_cast<long>(i));
            }
        }
    }
}

}  // namespace detail

inline RunResult run_dorvex(const std::vector<std::string>& args, const RunOptions& opts = {}) {
    RunResult result;
    if (opts.pty_columns > 0) {
        int master = -1;
        struct winsize ws = {};
        ws.ws_row = 40;
        ws.ws_col = static_cast<unsigned short>(opts.pty_columns);
        pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
        if (pid < 0) throw std::runtime_error("forkpty failed");
        if (pid == 0) {
            // Raw mode: the terminal must not turn "\n" into "\r\n".
            struct termios t;
            ::tcgetattr(0, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(0, TCSANOW, &t);
            detail::exec_child(args, opts);
        }
        detail::drain({{master, &result.out}}, pid, opts);
        result.status = detail::wait_status(pid);
        return result;
    }
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        ::close(out[0]), ::close(out[1]), ::close(err[0]), ::close(err[1]);
        detail::exec_child(args, opts);
    }
    ::close(out[1]);
    ::close(err[1]);
    detail::drain({{out[0], &result.out}, {err[0], &result.err}}, pid, opts);
    result.status = detail::wait_status(pid);
    return result;
}

// The lines of `text` without their line feeds; a last line without one is kept.
inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// The lines of `text`, each with its line feed; together they are `text`.
inline std::vector<std::string> lines_with_ends(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// Characters of a UTF-8 text (continuation bytes are not counted).
inline std::size_t utf8_length(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Creates the files (relative path -> content) below `root`, every one with
// the same modification time, so runs see them as unchanged until a test
// says otherwise.
inline void make_files(const std::string& root, const std::map<std::string, std::string>& files,
                       long long mtime = 1700000000) {
    for (const auto& [rel, content] : files) {
        write_file(root + "/" + rel, content);
        set_mtime(root + "/" + rel, mtime);
    }
}

// `dirs` directories d0, d1, ... of `files` files f0, f1, ... each below
// `root`, each file's content its own.
inline void make_tree(const std::string& root, int dirs, int files) {
    for (int d = 0; d < dirs; ++d)
        for (int f = 0; f < files; ++f)
            make_files(root, {{"d" + std::to_string(d) + "/f" + std::to_string(f),
                               "content " + std::to_string(d * 1000 + f)}});
}

// Paths below `root` that look like a temporary index left behind, sorted.
inline std::vector<std::string> temporary_files(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.path().filename().string().find(".tmp-") != std::string::npos)
            found.push_back(e.path().string());
    std::sort(found.begin(), found.end());
    return found;
}

// Rewrites a file with new content of the same length and gives it back its
// old modification time: silent damage as a failing disk would leave it.
inline void damage_file(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("stat " + path);
    std::string content = read_file(path);
    if (content.empty()) throw std::runtime_error("cannot damage an empty file " + path);
    content[content.size() / 2] = static_cast<char>(content[content.size() / 2] ^ 0x01);
    write_file(path, content);
    set_mtime(path, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

}  // namespace dorvex::test
