// Path helpers: paths stay exactly as the user typed them, never made absolute.
#pragma once

#include <string>
#include <string_view>

namespace dorvex {

// "dir" + "/" + "name", without a second "/" when dir already ends with one;
// an empty dir gives the bare name.
// join_path_into writes the same into `out`, whose buffer is reused.
inline void join_path_into(std::string& out, std::string_view dir, std::string_view name) {
    out.clear();
    out.reserve(dir.size() + 1 + name.size());
    out.append(dir);
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(name);
}

inline std::string join_path(std::string_view dir, std::string_view name) {
    std::string out;
    join_path_into(out, dir, name);
    return out;
}

}  // namespace dorvex
