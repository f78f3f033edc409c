// The command line a fuzz input stands for: its bytes split at NUL into
// arguments (none for empty bytes). The option parsers' targets share it.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace dorvex {

inline std::vector<std::string> fuzz_args(std::string_view input) {
    std::vector<std::string> args;
    if (input.empty()) return args;
    for (std::size_t at = 0; at <= input.size();) {
        const std::size_t end = std::min(input.find('\0', at), input.size());
        args.emplace_back(input.substr(at, end - at));
        at = end + 1;
    }
    return args;
}

}  // namespace dorvex
