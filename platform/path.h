// Path helpers: paths stay exactly as the user typed them, never made absolute.
#pragma once

#include <string>
#include <string_view>

namespace dorvex {

// "dir" + "/" + "name", without a second "/" when dir already ends with one;
// an empty dir gives the bare name.
inline std::string join_path(std::string_view dir, std::string_view name) {
    std::string out;
    out.reserve(dir.size() + 1 + name.size());
    out.append(dir);
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

}  // namespace dorvex
