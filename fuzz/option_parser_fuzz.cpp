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
#include "fuzz/fuzz_args.h"

namespace {

using namespace dorvex;

// Fuzzes the dorvex option parser: the first byte sets a help width and the rest is split into
// arguments by fuzz_args. Each parse outcome is held to its own rule, and check aborts the process
// on any broken rule so the fuzzer records a crash. A Run outcome is written back by canonical,
// parsed again and compared field by field by same. Last, the help screen is laid out at the
// chosen width, whatever the parse gave.
void check(bool ok) {
    if (!ok) std::abort();
}

// Every valued option is written even at its default, while log_file appears only when set, so an
// unset one stays unset on the reparse.
std::vector<std::string> canonical(const Options& o) {
    std::vector<std::string> args;
    const std::pair<bool, const char*> flags[] = {
        {o.settings.update, "--update"},
        {o.settings.show_ignored_only, "--show-ignored-only"},
        {o.settings.force, "--force"},
        {o.settings.skip_symlinks, "--skip-symlinks"},
        {o.log_verbose, "--log-verbose"},
        {o.plain, "--plain"},
        {o.quiet, "--quiet"},
        {o.verbose, "--verbose"},
    };
    for (const auto& [set, name] : flags) {
        if (set) args.emplace_back(name);
    }
    args.push_back("--algo=" + o.settings.hash_algo);
    if (o.log_file) args.push_back("--log-file=" + *o.log_file);
    args.push_back("--index-name=" + o.settings.index_filename);
    args.push_back("--ignore-name=" + o.settings.ignore_filename);
    args.push_back("--workers=" + std::to_string(o.settings.num_workers));
    args.emplace_back("--");
    args.insert(args.end(), o.paths.begin(), o.paths.end());
    return args;
}

// Compares the fields canonical writes back, so the round trip is judged on those alone.
bool same(const Options& a, const Options& b) {
    return a.paths == b.paths && a.settings.update == b.settings.update &&
           a.settings.show_ignored_only == b.settings.show_ignored_only &&
           a.settings.hash_algo == b.settings.hash_algo && a.settings.force == b.settings.force &&
           a.settings.skip_symlinks == b.settings.skip_symlinks && a.log_file == b.log_file &&
           a.log_verbose == b.log_verbose &&
           a.settings.index_filename == b.settings.index_filename &&
           a.settings.ignore_filename == b.settings.ignore_filename &&
           a.settings.num_workers == b.settings.num_workers && a.plain == b.plain &&
           a.quiet == b.quiet && a.verbose == b.verbose;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Without a width byte there is nothing to test.
    if (size == 0) return 0;
    // One byte gives widths from 0 to 255, including widths far too narrow for the text.
    const int width = data[0];
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::vector<std::string> args = fuzz_args(input);

    const ParseOutcome outcome = parse_options(args);
    switch (outcome.result) {
        case ParseOutcome::Result::Malformed:
            // A malformed command line must carry a message and exit with status 2.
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
    // At every width the screen must start with the usage line and end with a newline.
    check(help.rfind("usage: dorvex", 0) == 0 && help.back() == '\n');
    return 0;
}
