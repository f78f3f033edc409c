// The ignore rules of one directory, linked to those of its parent; immutable
// once built and shared across threads. The rules come from the text of an
// ignore file (parse_ignore, pure) or are read from the directory's ignore
// file (load_ignore), which throws SystemError or Error when the file cannot
// be read or decoded.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "platform/dir_ref.h"
#include "platform/wildcard.h"

namespace dorvex {

class Ignore {
  public:
    // Ignore files larger than this are refused: no real one comes near it,
    // and reading stops there on an endless device.
    static constexpr std::size_t MAX_FILE_SIZE = 64 << 20;

    // Reads the directory's <context.ignore_filename> at once, through the
    // open directory as its other files are; a missing file means no
    // patterns.
    Ignore(const Context& context, const DirRef& dir, std::shared_ptr<const Ignore> parent);
    // The rules of the directory `path` from patterns at hand; reads nothing.
    Ignore(std::string path, std::vector<std::string> ignore, std::shared_ptr<const Ignore> parent,
           std::string ignore_filename = Settings().ignore_filename);
    Ignore(const Ignore&) = delete;
    Ignore& operator=(const Ignore&) = delete;

    // True when the entry `entry` (bare, raw bytes, no "/") of this directory is
    // to be ignored by these rules or an ancestor's. `fullname` is passed only
    // along the chain; empty means not given. Never throws but for allocation.
    bool should_ignore(const std::string& entry, const std::string& fullname = "") const;

    std::string ignore_filepath() const;
    const std::string& path() const { return _path; }
    // Last component of path and "/": "b/" for "data/a/b". Trailing slashes of a
    // root such as "data/" are dropped first; a root's name is never matched.
    const std::string& name() const { return _name; }
    // The pattern texts, in file order, duplicates kept.
    const std::vector<std::string>& ignore() const { return _ignore; }

    // The patterns of an ignore file's text, in file order. The text is taken
    // as UTF-8 (load_ignore checks it first); bytes that are not are kept.
    static std::vector<std::string> parse_ignore(std::string_view text);

    // The patterns of the ignore file `file`; none when nothing exists there
    // (links followed). Throws for an unreadable, oversized or non-UTF-8
    // file. A FIFO or device is read like a file, without waiting for a writer.
    static std::vector<std::string> load_ignore(const FileRef& file);

  private:
    struct Pattern {
        bool rooted;  // began with "/": used at this level only, without the "/"
        Wildcard wildcard;
    };

    bool _matches(std::u32string_view text, std::u32string_view fullname, bool has_fullname) const;

    const std::shared_ptr<const Ignore> _parent_ignore;  // absent for a root
    const std::string _path;
    const std::string _name;
    const std::string _ignore_filename;
    const std::vector<std::string> _ignore;
    std::u32string _name_text;  // _name decoded once for the chain's texts
    std::vector<Pattern> _patterns;
    // No pattern here or above: nothing is ignored, and a question costs no
    // decoding (most trees have no ignore file at all).
    bool _no_patterns_in_chain = true;
};

}  // namespace dorvex
