// The dorvex command line: any arguments either run, ask for help or are
// malformed, and nothing else escapes the parser. What runs is written back
// as a canonical command line ("--name=value", then "--" and the paths),
// which parses to the same options. The help screen lays out at any width.
//
// Input: one width byte, then the NUL-separated arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"

namespace {

using namespace dorvex;

void check(bool ok) {
    if (!ok) std::abort();
}

std::vector<std::string> canonical(const Options& o) {
    std::vector<std::string> args;
    const std::pair<bool, const char*> flags[] = {
        {o.update, "--update"},
        {o.show_ignored_only, "--show-ignored-only"},
        {o.force, "--force"},
        {o.skip_symlinks, "--skip-symlinks"},
        {o.log_verbose, "--log-verbose"},
        {o.plain, "--plain"},
        {o.quiet, "--quiet"},
        {o.verbose, "--verbose"},
    };
    for (const auto& [set, name] : flags) {
        if (set) args.emplace_back(name);
    }
    args.push_back("--algo=" + o.algo);
    if (o.log_file) args.push_back("--log-file=" + *o.log_file);
    args.push_back("--index-name=" + o.index_name);
    args.push_back("--ignore-name=" + o.ignore_name);
    args.push_back("--workers=" + std::to_string(o.workers));
    args.emplace_back("--");
    args.insert(args.end(), o.paths.begin(), o.paths.end());
    return args;
}

bool same(const Options& a, const Options& b) {
    return a.paths == b.paths && a.update == b.update &&
           a.show_ignored_only == b.show_ignored_only && a.algo == b.algo && a.force == b.force &&
           a.skip_symlinks == b.skip_symlinks && a.log_file == b.log_file &&
           a.log_verbose == b.log_verbose && a.index_name == b.index_name &&
           a.ignore_name == b.ignore_name && a.workers == b.workers && a.plain == b.plain &&
           a.quiet == b.quiet && a.verbose == b.verbose;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int width = data[0];
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::string> args;
    for (std::size_t at = 0; at <= input.size();) {
        const std::size_t end = std::min(input.find('\0', at), input.size());
        args.emplace_back(input.substr(at, end - at));
        at = end + 1;
    }
    if (input.empty()) args.clear();

    const ParseOutcome outcome = parse_options(args);
    switch (outcome.result) {
        case ParseOutcome::Result::Malformed:
            check(!outcome.message.empty() && outcome.exit_status() == 2);
            break;
        case ParseOutcome::Result::Help:
            check(outcome.exit_status() == 0);
            break;
        case ParseOutcome::Result::Run: {
            const ParseOutcome again = parse_options(canonical(outcome.options));
            check(again.result == ParseOutcome::Result::Run);
            check(same(again.options, outcome.options));
            break;
        }
    }

    const std::string help = help_screen(width);
    check(help.rfind("usage: dorvex", 0) == 0 && help.back() == '\n');
    return 0;
}
