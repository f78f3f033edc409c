#include "cli/progress.h"

#include <charconv>
#include <string_view>

#include "cli/cli.h"
#include "cli/sparklines.h"
#include "platform/utf8.h"

namespace dorvex {
namespace {

// Appends n in decimal, blank-padded to `width` characters; on the left
// (right-aligned) or on the right. A longer number is not cut.
template <typename Int>
void append_number(std::string& out, Int n, std::size_t width, bool align_right,
                   std::string_view suffix = {}) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    const std::size_t length = std::size_t(end - digits) + suffix.size();
    const std::size_t pad = length < width ? width - length : 0;
    if (align_right) out.append(pad, ' ');
    out.append(digits, end).append(suffix);
    if (!align_right) out.append(pad, ' ');
}

// Byte offset just past the first `chars` UTF-8 characters from `from`
// (continuation bytes do not start a character).
std::size_t cut_after_chars(const std::string& s, std::size_t from, long chars) {
    std::size_t i = from;
    for (long seen = 0; i < s.size(); ++i) {
        if (is_continuation_byte(static_cast<unsigned char>(s[i]))) continue;
        if (seen == chars) break;
        ++seen;
    }
    return i;
}

// Turns the first "$" at or after `from` into a separator; returns where to
// look for the next one, or npos when none is left.
std::size_t replace_separator(std::string& out, std::size_t from, const Palette& palette,
                              const std::string& section_fg) {
    const std::size_t at = out.find('$', from);
    if (at == std::string::npos) return at;
    out.erase(at, 1);
    std::size_t pos = at;
    for (const std::string* piece : {&palette.CLI_SEP_FG, &palette.CLI_SEP, &section_fg}) {
        out.insert(pos, *piece);
        pos += piece->size();
    }
    return pos;
}

}  // namespace

void draw_fancy(std::string& out, const ProgressView& view, const Palette& palette) {
    out.clear();
    out.append(palette.CLI_BG).append(palette.CLI_FG1);
    const std::size_t line = out.size();

    out.append(view.update ? "[RW:" : "[RO:");
    append_number(out, view.num_workers, 0, false);
    out.append("] ");
    append_number(out, view.total, 5, true);
    out.append(" files $ ");
    sparkify_into(out, view.fps.stats);
    out.push_back(' ');
    append_number(out, view.fps.last(), 13, false, " files/s");
    out.append(" $ ");
    sparkify_into(out, view.bps.stats);
    out.push_back(' ');
    append_number(out, view.bps.last() / MB, 0, false, " MB/s");

    // The cut counts characters and comes before the separators are
    // coloured, so escape sequences never count toward the width and are
    // never split. A line of no more bytes than the width needs no counting.
    const long keep = view.term_width > 1 ? view.term_width - 1 : 0;
    if (out.size() - line > std::size_t(keep)) out.resize(cut_after_chars(out, line, keep));
    const std::size_t next = replace_separator(out, line, palette, palette.CLI_FG2);
    if (next != std::string::npos) replace_separator(out, next, palette, palette.CLI_FG3);

    out.append(CLI::esc::clear_line()).append(CLI::style::reset).push_back('\r');
}

void draw_plain(std::string& out, std::uint64_t total) {
    out.clear();
    append_number(out, total, 0, false, "\r");
}

}  // namespace dorvex
