#include "cli/restore_main.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "cli/restore_options.h"
#include "cli/restore_report.h"
#include "cli/signals.h"
#include "core/backup_catalogue.h"
#include "core/damage_scan.h"
#include "core/restorer.h"
#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/terminal.h"

namespace dorvex {

namespace {

void print_error(const std::string& message) {
    std::fflush(stdout);
    std::fputs(("dorvex-restore: " + message + "\n").c_str(), stderr);
    std::fflush(stderr);
}

// The check's workers block SIGPIPE too; the reader of their events writes
// nothing and is masked as the result thread is.
void start_scan_threads(ScanThread kind, const std::function<void()>& start) {
    start_threads(kind == ScanThread::WORKERS ? ThreadKind::WORKERS : ThreadKind::RESULTS, start);
}

int restore_all(const RestoreOptions& options) {
    const RestoreRequest request{options.settings, options.from, options.dry_run};
    RestoreReport report(options.json, options.dry_run, stdout_is_terminal(), stderr_is_terminal());
    BackupCatalogue catalogue(request.from, request.settings);
    Restorer restorer(request, catalogue);
    for (const std::string& root : options.paths) {
        const DamageScan scan = DamageScan::run(request.settings, root, start_scan_threads);
        for (const std::string& error : scan.errors) report.error(error);
        for (const Damage& damage : scan.damaged) {
            const Outcome outcome = restorer.restore(damage);
            for (const std::string& warning : catalogue.take_warnings()) report.warning(warning);
            report.outcome(outcome);
        }
    }
    return report.finish();
}

int run(const std::vector<std::string>& args) {
    const int width = term_width();
    const RestoreParse parsed = parse_restore_options(args);
    if (parsed.result == RestoreParse::Result::Help) {
        CLI::write(make_restore_parser().format_help(width - 2));
        return 0;
    }
    if (parsed.result == RestoreParse::Result::Malformed) {
        std::fflush(stdout);
        std::fputs((make_restore_parser().format_usage(width - 2) +
                    "dorvex-restore: error: " + parsed.message + "\n")
                       .c_str(),
                   stderr);
        return 2;
    }
    const RestoreOptions& options = parsed.options;
    { Context check(options.settings); }  // refuses bad names before anything is read
    open_directory(options.from);         // a backup that cannot be read ends the run

    // The work runs on a thread of its own, so that the interrupt handlers
    // run on the main thread, never on the one writing a temporary file.
    int status = 1;
    std::exception_ptr error;
    std::thread worker;
    start_threads(ThreadKind::RESULTS, [&] {
        worker = std::thread([&] {
            try {
                status = restore_all(options);
            } catch (...) {
                error = std::current_exception();
            }
        });
    });
    worker.join();
    if (error) std::rethrow_exception(error);
    return status;
}

}  // namespace

int restore_main(int argc, char** argv) {
    open_standard_streams();
    install_signal_handlers();
    try {
        return run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    } catch (const std::exception& e) {
        print_error(e.what());
        return 1;
    }
}

}  // namespace dorvex
