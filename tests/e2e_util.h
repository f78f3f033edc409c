// Runs the built dorvex as a user would: with pipes for standard output and
// standard error, or under a pseudo-terminal of a given width.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace dorvex::test {

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;  // standard output (under a terminal: everything the terminal got)
    std::string err;  // standard error (empty under a terminal)
};

struct RunOptions {
    std::string cwd;               // working directory; empty: inherit
    std::vector<std::string> env;  // "NAME=value" added to a clean environment
    int pty_columns = 0;           // > 0: run under a pseudo-terminal this wide
    int signal_after_ms = 0;       // > 0: send SIGINT after this long
};

namespace detail {

[[noreturn]] inline void exec_child(const std::vector<std::string>& args, const RunOptions& opts) {
    if (!opts.cwd.empty() && ::chdir(opts.cwd.c_str()) != 0) ::_exit(126);
    ::clearenv();
    ::setenv("PATH", "/usr/bin:/bin", 1);
    ::setenv("LANG", "C.UTF-8", 1);
    for (const std::string& kv : opts.env) ::putenv(const_cast<char*>(kv.c_str()));
    std::vector<char*> argv;
    std::string bin = DORVEX_BIN;
    argv.push_back(bin.data());
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(bin.c_str(), argv.data());
    ::_exit(127);
}

inline int wait_status(pid_t pid) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Reads the given descriptors until all of them reach their end.
inline void drain(std::vector<std::pair<int, std::string*>> fds, pid_t pid, int signal_after_ms) {
    int waited = 0;
    bool signalled = false;
    while (!fds.empty()) {
        std::vector<pollfd> pfds;
        for (auto& [fd, sink] : fds) pfds.push_back({fd, POLLIN, 0});
        int r = ::poll(pfds.data(), pfds.size(), 10);
        if (r < 0 && errno != EINTR) throw std::runtime_error("poll failed");
        waited += 10;
        if (signal_after_ms > 0 && !signalled && waited >= signal_after_ms) {
            ::kill(pid, SIGINT);
            signalled = true;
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
        detail::drain({{master, &result.out}}, pid, opts.signal_after_ms);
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
    detail::drain({{out[0], &result.out}, {err[0], &result.err}}, pid, opts.signal_after_ms);
    result.status = detail::wait_status(pid);
    return result;
}

}  // namespace dorvex::test
