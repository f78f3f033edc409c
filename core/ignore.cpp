/*
 * Builds the ignore rules of one directory from pattern texts and answers whether an entry is
 * ignored, going up the parent chain. The constructor splits each pattern into a rooted flag and a
 * Wildcard, decodes the directory name once, and records whether this level or any level above has
 * a pattern. should_ignore tries this level on the bare entry, then each ancestor on the entry
 * prefixed by the names of the levels between them. Rooted patterns match only at the level that
 * holds them.
 */
#include "core/ignore.h"

#include <algorithm>

#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/name_codec.h"
#include "platform/path.h"
#include "platform/text_lines.h"
#include "platform/utf8.h"

namespace dorvex {

namespace {

// Blank lines, white-space lines and comments ("#" first, no blank before it)
// carry no pattern; every other line is a pattern exactly as written.
bool is_pattern(std::string_view line) {
    // Only a "#" in the very first byte makes a comment, so " #x" is still a pattern.
    if (line.empty() || line[0] == '#') return false;
    for (std::size_t i = 0; i < line.size();) {
        if (!is_white_space(next_char(line, i))) return true;
    }
    return false;
}

// Trailing slashes are skipped first: "data/a/b" gives "b/", "data/" gives "data/", and "" or
// "///" gives "/".
std::string last_component_dir(std::string_view path) {
    const std::size_t end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return "/";
    const std::size_t slash = path.find_last_of('/', end);
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    return std::string(path.substr(start, end + 1 - start)) + "/";
}

}  // namespace

Ignore::Ignore(const Context& context, const DirRef& dir, std::shared_ptr<const Ignore> parent)
    : Ignore(dir.path, load_ignore(dir.at(context.settings.ignore_filename)), std::move(parent),
             context.settings.ignore_filename) {}

Ignore::Ignore(std::string path, std::vector<std::string> ignore,
               std::shared_ptr<const Ignore> parent, std::string ignore_filename)
    : _parent_ignore(std::move(parent)),
      _path(std::move(path)),
      _name(last_component_dir(_path)),
      _ignore_filename(std::move(ignore_filename)),
      _ignore(std::move(ignore)),
      _name_text(decode_name(_name)) {
    _patterns.reserve(_ignore.size());
    for (const std::string& pattern : _ignore) {
        // A lone "/" leaves an empty wildcard after the slash is dropped.
        const bool rooted = !pattern.empty() && pattern[0] == '/';
        _patterns.push_back({rooted, Wildcard(std::string_view(pattern).substr(rooted ? 1 : 0))});
    }
    // This reads the parent's flag once, which holds because an Ignore never changes after it is
    // built.
    _no_patterns_in_chain =
        _patterns.empty() && (!_parent_ignore || _parent_ignore->_no_patterns_in_chain);
}

std::string Ignore::ignore_filepath() const {
    return join_path(_path, _ignore_filename);
}

std::vector<std::string> Ignore::parse_ignore(std::string_view text) {
    std::vector<std::string> patterns;
    for (std::string_view line : split_lines(text)) {
        if (is_pattern(line)) patterns.emplace_back(line);
    }
    return patterns;
}

std::vector<std::string> Ignore::load_ignore(const FileRef& file) {
    if (!exists(file)) return {};  // a dangling link counts as missing
    const std::string text = read_file_bounded(file, MAX_FILE_SIZE);
    const std::size_t bad = find_invalid_utf8(text);
    if (bad != std::string::npos)
        throw Error("decode '" + file.path + "': invalid UTF-8 at byte " + std::to_string(bad));
    return parse_ignore(text);
}

bool Ignore::should_ignore(const std::string& entry, const std::string& fullname) const {
    if (_no_patterns_in_chain) return false;
    const bool has_fullname = !fullname.empty();
    const std::u32string entry_text = decode_name(entry);
    const std::u32string full_text = has_fullname ? decode_name(fullname) : std::u32string();
    // Without a fullname, this level's rooted patterns are tried too; ancestors are always asked
    // with has_fullname true, so theirs never apply here.
    if (_matches(entry_text, full_text, has_fullname)) return true;
    if (!_parent_ignore) return false;

    // Going up, a level's fullname is the name of the level below in front of
    // that level's own text, so every text is a suffix of one buffer filled
    // from the back: one allocation per question, whatever the depth.
    std::size_t start = 0;
    // The root has no parent, so its name is never counted or copied, only the names of the levels
    // below it.
    for (const Ignore* level = this; level->_parent_ignore; level = level->_parent_ignore.get())
        start += level->_name_text.size();
    std::u32string buffer(start, U'\0');
    buffer += has_fullname ? full_text : entry_text;
    const std::u32string_view view(buffer);

    // For root R > a > b (this) and entry "x": start is 4, b writes "b/" and a is asked for "x"
    // and "b/x", then a writes "a/" and R is asked for "b/x" and "a/b/x".
    for (const Ignore* level = this; level->_parent_ignore; level = level->_parent_ignore.get()) {
        const std::u32string_view below = view.substr(start);
        start -= level->_name_text.size();
        std::copy(level->_name_text.begin(), level->_name_text.end(), buffer.begin() + start);
        if (level->_parent_ignore->_matches(below, view.substr(start), true)) return true;
    }
    return false;
}

bool Ignore::_matches(std::u32string_view text, std::u32string_view fullname,
                      bool has_fullname) const {
    for (const Pattern& pattern : _patterns) {
        if (pattern.rooted) {
            if (!has_fullname && pattern.wildcard.matches(text)) return true;
            continue;
        }
        if (pattern.wildcard.matches(text)) return true;
        // Unrooted patterns are tried on the bare text, then on the path relative to this level.
        if (has_fullname && pattern.wildcard.matches(fullname)) return true;
    }
    return false;
}

}  // namespace dorvex
