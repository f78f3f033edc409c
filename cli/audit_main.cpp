/*
 * Runs dorvex-audit from start to finish. run turns argv into options and then does one of three
 * things: it prints usage and the parser's message to standard error, it prints help, or it audits
 * the paths and renders the result as JSON or text. The chosen text goes to standard output in a
 * single write. audit_main wraps run, so any std::exception becomes a message on standard error
 * and status 1.
 */
#include "cli/audit_main.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "cli/audit_options.h"
#include "cli/audit_report.h"
#include "cli/signals.h"
#include "core/audit.h"
#include "platform/terminal.h"

namespace dorvex {

namespace {

void print_error(const std::string& message) {
    // Standard output is flushed first so that report text already buffered appears before the
    // error when both streams share a terminal.
    std::fflush(stdout);
    std::fputs((message + "\n").c_str(), stderr);
    std::fflush(stderr);
}

// Writes all of `text`; false when standard output failed.
bool write_out(const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
           std::fflush(stdout) == 0;
}

int run(int argc, char** argv) {
    // Skips argv[0] when it exists; with argc 0 the list is simply empty.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const AuditParse parsed = parse_audit_options(args);
    const int width = term_width() - 2;  // laid out as dorvex lays out its help
    if (parsed.result == AuditParse::Result::Malformed) {
        std::fputs((make_audit_parser().format_usage(width) +
                    "dorvex-audit: error: " + parsed.message + "\n")
                       .c_str(),
                   stderr);
        return parsed.exit_status();
    }
    const AuditOptions& options = parsed.options;
    std::string out;
    int status = 0;
    // A command line with no paths prints the help with status 0, the same as an explicit help
    // request.
    if (parsed.result == AuditParse::Result::Help || options.paths.empty()) {
        out = make_audit_parser().format_help(width);
    } else {
        Audit audit(options.settings);
        const AuditResult result = audit.run(options.paths);
        out = options.json ? audit_json(result) : audit_text(result, stdout_is_terminal());
        status = result.exit_status();
    }
    // A failed write replaces the audit's own status with 1, even when the audit found nothing.
    if (!write_out(out)) {
        print_error(std::string("write to standard output: ") + std::strerror(errno));
        return 1;
    }
    return status;
}

}  // namespace

int audit_main(int argc, char** argv) {
    open_standard_streams();
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        print_error(e.what());
        return 1;
    }
}

}  // namespace dorvex
