// The ignore rules of one directory, linked to those of its parent; immutable
// once built and shared across threads. Construction reads the directory's
// ignore file and throws SystemError or Error when it cannot be read or decoded.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "platform/wildcard.h"

namespace dorvex {

class Ignore {
  public:
    // Reads <path>/<ignore_filename> at once; a missing file means no patterns.
    Ignore(const Context& context, std::string path, std::shared_ptr<const Ignore> parent);
    Ignore(const Ignore&) = delete;
    Ignore& operator=(const Ignore&) = delete;

    // True when the entry `entry` (bare, raw bytes, no "/") of this directory is
    // to be ignored by these rules or an ancestor's. `fullname` is passed only
    // along the chain; empty means not given. Never throws but for allocation.
    bool should_ignore(const std::string& entry, const std::string& fullname = "") const;

    std::string ignore_filepath() const;

    // The patterns of an ignore file, in file order; none when nothing exists at
    // the path (links followed). Throws for an unreadable or non-UTF-8 file.
    static std::vector<std::string> load_ignore(const std::string& filepath);

    const std::shared_ptr<const Ignore> parent_ignore;  // absent for a root
    const Context& context;
    const std::string path;
    // Last component of path and "/": "b/" for "data/a/b". Trailing slashes of a
    // root such as "data/" are dropped first; a root's name is never matched.
    const std::string name;
    const std::vector<std::string> ignore;  // pattern texts, duplicates kept

  private:
    struct Pattern {
        bool rooted;  // began with "/": used at this level only, without the "/"
        Wildcard wildcard;
    };

    bool _matches(std::u32string_view text, std::u32string_view fullname, bool has_fullname) const;

    std::u32string _name_text;  // `name` decoded once for the chain's texts
    std::vector<Pattern> _patterns;
};

}  // namespace dorvex
