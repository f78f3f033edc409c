#include "cli/main.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <thread>

#include "cli/cli.h"
#include "cli/summary.h"
#include "core/walk.h"
#include "platform/atomic_file.h"
#include "platform/error.h"
#include "platform/terminal.h"

namespace dorvex {

namespace {

// Set once threads run: from then on the process ends with _exit, since
// workers and the result thread must never keep it alive.
bool threads_started = false;

std::atomic<bool> interrupted{false};
std::atomic<int> writers{0};  // result-thread writes under way

// Waits, within reason, for the result thread's write under way (if any):
// it runs on another thread, as only the main thread takes the signal.
void wait_for_writers() noexcept {
    struct timespec now, deadline;
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += 200'000'000;
    if (deadline.tv_nsec >= 1'000'000'000) deadline.tv_sec += 1, deadline.tv_nsec -= 1'000'000'000;
    while (writers.load() > 0) {
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > deadline.tv_sec ||
            (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
            return;
        sched_yield();
    }
}

// An interrupt ends the process without waiting for the walk: index files
// being renamed into place at that moment are finished, those still being
// written are only temporary files and are removed, and no new one is
// started, so every index stays whole and nothing is left behind. Only the
// main thread takes the signal (see start_threads), as it writes no index.
// "abort" is the last line: a write of the result thread under way ends
// first, and none starts after it.
extern "C" void on_interrupt(int) {
    static const char ABORT[] = "abort\n";
    interrupted.store(true);
    wait_for_writers();
    AtomicFile::close_for_exit();
    ssize_t ignored = ::write(STDOUT_FILENO, ABORT, sizeof ABORT - 1);
    (void)ignored;
    ::_exit(1);
}

// Threads started by `start` inherit a mask that blocks SIGINT, so the
// interrupt always reaches the main thread.
template <typename Start>
void start_threads(Start start) {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    struct Mask {
        sigset_t old;
        explicit Mask(const sigset_t& block) { ::pthread_sigmask(SIG_BLOCK, &block, &old); }
        ~Mask() { ::pthread_sigmask(SIG_SETMASK, &old, nullptr); }
    } mask(interrupt);
    start();
}

void install_interrupt_handler() {
    struct sigaction sa = {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
}

Settings settings_from(const Options& o) {
    return Settings{
        .num_workers = o.workers,
        .force = o.force,
        .update = o.update,
        .show_ignored_only = o.show_ignored_only,
        .hash_algo = o.algo,
        .skip_symlinks = o.skip_symlinks,
        .index_filename = o.index_name,
        .ignore_filename = o.ignore_name,
    };
}

std::string joined(const std::vector<std::string>& paths) {
    std::string out;
    for (const std::string& p : paths) out.append(out.empty() ? "" : ", ").append(p);
    return out;
}

void print_error(const std::string& message) {
    std::fflush(stdout);
    std::fputs((message + "\n").c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

bool begin_run_output() noexcept {
    writers.fetch_add(1);
    if (!interrupted.load()) return true;
    writers.fetch_sub(1);
    return false;
}

void end_run_output() noexcept {
    writers.fetch_sub(1);
}

Main::Main()
    : log(process_logger()),
      term_width(dorvex::term_width()),
      palette(make_palette()),
      _reporter(log, palette, term_width) {
    log.set_threshold(Logger::SILENT);
}

void Main::_res_worker(const Context& context) {
    _reporter.collect(*result_queue, context);
}

int Main::print_result(const Context& context) {
    const Totals totals = _reporter.totals();
    const double elapsed =
        std::chrono::duration<double>(RateCalc::Clock::now() - totals.start).count();
    const Summary summary =
        summarize(totals, SummaryStyle{progress, context.update, palette, elapsed});
    for (const SummaryPiece& piece : summary.pieces) {
        switch (piece.sink) {
            case SummaryPiece::Sink::OUT:
                CLI::write(piece.text);
                break;
            case SummaryPiece::Sink::ERR:
                std::fwrite(piece.text.data(), 1, piece.text.size(), stderr);
                std::fflush(stderr);
                break;
            case SummaryPiece::Sink::LOG_INFO:
                log.log(INFO, piece.text);
                break;
            case SummaryPiece::Sink::LOG_ERROR:
                log.log(ERROR, piece.text);
                break;
        }
    }
    return summary.status;
}

int Main::run(int argc, char** argv) {
    ParseOutcome parsed = parse_command_line(argc, argv, term_width, std::cout, std::cerr);
    std::cout.flush();
    if (parsed.result != ParseOutcome::Result::Run) return parsed.exit_status();
    const Options& options = parsed.options;

    verbose = options.verbose || options.show_ignored_only;
    if (options.log_file && !options.log_file->empty()) {
        log_verbose = options.log_verbose;
        log.set_threshold(INFO);
        log.open(*options.log_file);
    }
    if (options.quiet)
        progress = Progress::Quiet;
    else if (!stdout_is_terminal())
        progress = Progress::Summary;
    else if (options.plain)
        progress = Progress::Plain;

    if (options.paths.empty()) {
        CLI::write(help_screen(term_width));
        return 0;
    }
    log.log(INFO, "dorvex " + joined(options.paths));
    std::unique_ptr<Context> context = process(options);
    if (context && !options.show_ignored_only) return print_result(*context);
    return 0;
}

std::unique_ptr<Context> Main::process(const Options& options) {
    if (options.update && options.show_ignored_only) {
        print_error("Error: use either --update or --show-ignored-only!");
        return nullptr;
    }
    auto context = std::make_unique<Context>(settings_from(options));
    result_queue = &context->result_queue();
    _reporter.set_display(Display{progress, verbose, log_verbose});

    // A thread that cannot be started ends the walk's workers (Walk) before
    // the error reaches main.
    Walk walk(*context);
    std::thread results;
    start_threads([&] {
        walk.start();
        results = std::thread([this, &context] { _res_worker(*context); });
    });
    threads_started = true;
    walk.run(options.paths);
    results.join();
    threads_started = false;
    return context;
}

int main(int argc, char** argv) {
    install_interrupt_handler();
    int status = 1;
    try {
        Main driver;
        status = driver.run(argc, argv);
    } catch (const std::exception& e) {
        print_error(e.what());
        if (threads_started) {
            // Threads may still run; they must not keep the process alive.
            std::fflush(nullptr);
            ::_exit(1);
        }
        return 1;
    }
    return status;
}

}  // namespace dorvex
