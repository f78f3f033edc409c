#include "cli/main.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <sstream>
#include <thread>

#include "cli/cli.h"
#include "cli/signals.h"
#include "cli/summary.h"
#include "core/walk.h"
#include "platform/error.h"
#include "platform/terminal.h"

namespace dorvex {

namespace {

// Set once threads run: from then on the process ends with _exit, since
// workers and the result thread must never keep it alive.
bool threads_started = false;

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
    const Summary summary = summarize(totals, SummaryStyle{progress, context.settings.update,
                                                           palette, elapsed, stderr_is_terminal()});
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
    // The help screen goes out through CLI, so that a failed write is
    // reported like any other output failure.
    std::ostringstream help;
    ParseOutcome parsed = parse_command_line(argc, argv, term_width, help, std::cerr);
    CLI::write(help.str());
    if (parsed.result != ParseOutcome::Result::Run) return parsed.exit_status();
    const Options& options = parsed.options;

    verbose = options.verbose || options.settings.show_ignored_only;
    // An empty name names no log file: nothing is logged.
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
    if (context && !options.settings.show_ignored_only) return print_result(*context);
    return 0;
}

std::unique_ptr<Context> Main::process(const Options& options) {
    if (options.settings.update && options.settings.show_ignored_only) {
        print_error("Error: use either --update or --show-ignored-only!");
        return nullptr;
    }
    Settings settings = options.settings;
    settings.ok_paths = verbose || log_verbose;  // else "ok " lines are only counted
    auto context = std::make_unique<Context>(settings);
    result_queue = &context->result_queue();
    _reporter.set_display(Display{progress, verbose, log_verbose, stdout_is_terminal()});

    // A thread that cannot be started ends the walk's workers (Walk) before
    // the error reaches main.
    Walk walk(*context);
    std::thread results;
    start_threads(ThreadKind::WORKERS, [&] { walk.start(); });
    start_threads(ThreadKind::RESULTS,
                  [&] { results = std::thread([this, &context] { _res_worker(*context); }); });
    threads_started = true;
    walk.run(options.paths);
    results.join();
    threads_started = false;
    return context;
}

int main(int argc, char** argv) {
    open_standard_streams();
    install_signal_handlers();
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
    }
    // Log records that could not be written did not stop the run; the
    // failure is told once, and the run does not count as clean.
    if (const std::string failure = process_logger().failure(); !failure.empty()) {
        print_error(failure);
        if (status == 0) status = 1;
    }
    return status;
}

}  // namespace dorvex
