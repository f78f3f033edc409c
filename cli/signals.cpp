#include "cli/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/deadline.h"

namespace dorvex {

namespace {

// Set when the process has begun to end: the result thread starts no write.
std::atomic<bool> ending{false};
std::atomic<int> writers{0};  // result-thread writes under way

// _exit(2) as the bare system call: a wrapped _exit (the thread sanitizer's
// flushes stdio first) would wait forever for a write stuck on a full pipe.
[[noreturn]] void exit_now(int status) noexcept {
    for (;;) ::syscall(SYS_exit_group, status);
}

// Waits, within reason, for the result thread's write under way (if any):
// one stuck on a full pipe must not keep the process from ending.
void wait_for_writers() noexcept {
    const Deadline deadline(200'000'000);
    while (writers.load() > 0 && !deadline.passed()) sched_yield();
}

// Writes only what can be written at once: a full pipe or a stopped
// terminal loses the text rather than hold the process.
void write_without_waiting(int fd, const char* text, std::size_t size) noexcept {
    struct pollfd p = {fd, POLLOUT, 0};
    if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) return;
    const ssize_t ignored = ::write(fd, text, size);
    (void)ignored;
}

// Index files being renamed into place are finished, those still being
// written are only temporary files and are removed, and no new one starts,
// so every index stays whole and nothing is left behind.
void clean_up() noexcept {
    ending.store(true);
    AtomicFile::close_for_exit();
}

// "abort" is the last line: a write of the result thread under way ends
// first (within reason), and none starts after it.
extern "C" void on_interrupt(int) {
    static const char ABORT[] = "abort\n";
    clean_up();
    wait_for_writers();
    write_without_waiting(STDOUT_FILENO, ABORT, sizeof ABORT - 1);
    exit_now(1);
}

// Installed with SA_RESETHAND and SA_NODEFER: raising the signal again ends
// the process by it, with the status the shell expects.
extern "C" void on_fatal_signal(int sig) {
    clean_up();
    ::raise(sig);
    exit_now(128 + sig);
}

void install(int sig, void (*handler)(int), int flags) noexcept {
    struct sigaction old = {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN && sig != SIGINT) return;
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
}

}  // namespace

void open_standard_streams() noexcept {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor: fd itself, as those below are open.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd) ::_exit(1);  // no /dev/null: nothing safe to do
    }
}

void install_signal_handlers() noexcept {
    install(SIGINT, on_interrupt, 0);
    for (int sig : {SIGTERM, SIGHUP, SIGPIPE})
        install(sig, on_fatal_signal, SA_RESETHAND | SA_NODEFER);
    // A file-size limit fails the write (EFBIG): the index being written is
    // dropped and the old one stays, as for any other write error.
    ::signal(SIGXFSZ, SIG_IGN);
}

bool begin_run_output() noexcept {
    writers.fetch_add(1);
    if (!ending.load()) return true;
    writers.fetch_sub(1);
    return false;
}

void end_run_output() noexcept {
    writers.fetch_sub(1);
}

void end_for_output_failure(const std::string& message) noexcept {
    clean_up();
    const std::string line = message + "\n";
    write_without_waiting(STDERR_FILENO, line.data(), line.size());
    exit_now(1);
}

namespace detail {

SignalMask::SignalMask(ThreadKind kind) {
    sigset_t block;
    sigemptyset(&block);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&block, sig);
    if (kind == ThreadKind::WORKERS) sigaddset(&block, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &block, &old);
}

SignalMask::~SignalMask() {
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace detail

}  // namespace dorvex
