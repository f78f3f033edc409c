// The dorvex-restore command line: any arguments either run, ask for help or
// are malformed, and nothing else escapes the parser. What runs always names
// a backup and at least one path, and written back as a canonical command
// line ("--name=value", then "--" and the paths) parses to the same options.
// The help screen lays out at any width.
//
// Input: one width byte, then the NUL-separated arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/restore_options.h"
#include "fuzz/fuzz_args.h"

namespace {

using namespace dorvex;

void check(bool ok) {
    if (!ok) std::abort();
}

std::vector<std::string> canonical(const RestoreOptions& o) {
    std::vector<std::string> args{"--from=" + o.from};
    if (o.dry_run) args.emplace_back("--dry-run");
    if (o.json) args.emplace_back("--json");
    if (o.settings.skip_symlinks) args.emplace_back("--skip-symlinks");
    args.push_back("--index-name=" + o.settings.index_filename);
    args.push_back("--ignore-name=" + o.settings.ignore_filename);
    args.push_back("--workers=" + std::to_string(o.settings.num_workers));
    args.emplace_back("--");
    args.insert(args.end(), o.paths.begin(), o.paths.end());
    return args;
}

bool same(const RestoreOptions& a, const RestoreOptions& b) {
    return a.paths == b.paths && a.from == b.from && a.dry_run == b.dry_run && a.json == b.json &&
           a.settings.skip_symlinks == b.settings.skip_symlinks &&
           a.settings.index_filename == b.settings.index_filename &&
           a.settings.ignore_filename == b.settings.ignore_filename &&
           a.settings.num_workers == b.settings.num_workers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int width = data[0];
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::vector<std::string> args = fuzz_args(input);

    const RestoreParse outcome = parse_restore_options(args);
    switch (outcome.result) {
        case RestoreParse::Result::Malformed:
            check(!outcome.message.empty() && outcome.exit_status() == 2);
            break;
        case RestoreParse::Result::Help:
            check(outcome.exit_status() == 0);
            break;
        case RestoreParse::Result::Run: {
            check(!outcome.options.from.empty() && !outcome.options.paths.empty());
            const RestoreParse again = parse_restore_options(canonical(outcome.options));
            check(again.result == RestoreParse::Result::Run);
            check(same(again.options, outcome.options));
            break;
        }
    }

    const std::string help = make_restore_parser().format_help(width - 2);
    check(help.rfind("usage: dorvex-restore", 0) == 0 && help.back() == '\n');
    return 0;
}
