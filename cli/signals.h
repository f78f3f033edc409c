// How the process ends early without leaving anything behind: an interrupt,
// SIGTERM and SIGHUP, a reader that goes away (SIGPIPE) and a failed write to
// standard output all remove the temporary index files in flight (renames
// under way finish first) before the process ends. SIGINT prints "abort" and
// ends with status 1; SIGTERM, SIGHUP and SIGPIPE end the process by the
// signal itself, as the shell expects of such tools; a failed write to
// standard output prints its message on standard error and ends with status
// 1. A file-size limit (SIGXFSZ) is an ordinary write error instead.
//
// Only the main thread takes SIGINT, SIGTERM and SIGHUP: threads must be
// started inside start_threads(), since the handlers must not run on a thread
// that writes index files. Throws nothing.
#pragma once

#include <signal.h>

#include <string>

namespace dorvex {

// Opens /dev/null onto any of descriptors 0, 1 and 2 that is closed, so that
// no file the run opens becomes standard output by accident. Call first.
void open_standard_streams() noexcept;

// Installs the handlers described above. Signals ignored when the program
// started (nohup, a shell's background job) stay ignored.
void install_signal_handlers() noexcept;

enum class ThreadKind { WORKERS, RESULTS };

// Runs `start` with the signals blocked that the threads it starts must not
// take: the process-wide ones for all; SIGPIPE, too, for the workers, which
// write no pipe (the result thread does, and takes its own SIGPIPE).
template <typename Start>
void start_threads(ThreadKind kind, Start start);

// Brackets each write of the result thread. Once the process is ending no
// write starts (begin_run_output is false: write nothing), and the interrupt
// waits a moment for one under way, so "abort" is the last thing printed.
bool begin_run_output() noexcept;
void end_run_output() noexcept;

// For the result thread when standard output fails: removes the temporary
// files in flight, prints the message on standard error and ends the process
// with status 1.
[[noreturn]] void end_for_output_failure(const std::string& message) noexcept;

namespace detail {
struct SignalMask {
    explicit SignalMask(ThreadKind kind);
    ~SignalMask();
    SignalMask(const SignalMask&) = delete;
    SignalMask& operator=(const SignalMask&) = delete;
    sigset_t old;
};
}  // namespace detail

template <typename Start>
void start_threads(ThreadKind kind, Start start) {
    detail::SignalMask mask(kind);
    start();
}

}  // namespace dorvex
