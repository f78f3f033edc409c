// The ignore-file reader and the wildcard matcher against plain reference
// versions written from the rules alone: lines split at every break and
// filtered, patterns matched by backtracking over code points, the question
// of a chain asked level by level.
//
// Input: the ignore-file text, then NUL-separated names. The patterns are
// spread over a chain of three levels (pattern i belongs to level i % 3).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ignore.h"
#include "platform/name_codec.h"
#include "platform/utf8.h"
#include "platform/wildcard.h"

namespace {

using namespace dorvex;

// Aborting makes the fuzzer record the input as a failure.
void check(bool ok) {
    if (!ok) std::abort();
}

// --- reading -------------------------------------------------------------

bool is_break(char32_t c) {
    // Each code point the reference counts as ending a line.
    return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D ||
           c == 0x1E || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool is_blank(char32_t c) {
    return c == U'\t' || c == 0x1F || c == U' ' || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Splits at every break, then drops empty, comment and all-blank lines; "a\r\n#x\n \nb" gives the
// patterns "a" and "b".
std::vector<std::u32string> reference_patterns(const std::u32string& text) {
    std::vector<std::u32string> lines;
    std::u32string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_break(text[i])) {
            line += text[i];
            continue;
        }
        // CR followed by LF is one break.
        if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
        lines.push_back(line);
        line.clear();
    }
    // Text after the last break is a line; a final break adds no empty line.
    if (!line.empty()) lines.push_back(line);
    std::vector<std::u32string> patterns;
    for (const std::u32string& l : lines) {
        // Only a '#' in the first position makes a comment.
        if (l.empty() || l[0] == U'#') continue;
        if (std::all_of(l.begin(), l.end(), is_blank)) continue;
        patterns.push_back(l);
    }
    return patterns;
}

// --- matching ------------------------------------------------------------

class ReferenceMatch {
  public:
    // The memo table holds one entry per pair of pattern and text positions, so each pair is
    // computed once and runs of '*' stay polynomial. The pattern and text are held by reference
    // and must outlive the object.
    ReferenceMatch(const std::u32string& pattern, const std::u32string& text)
        : _p(pattern), _t(text), _memo((_p.size() + 1) * (_t.size() + 1), UNKNOWN) {}

    bool run() { return _match(0, 0); }

  private:
    // A third state besides false and true in the char table.
    static constexpr char UNKNOWN = 2;

    bool _match(std::size_t pi, std::size_t ti) {
        char& memo = _memo[pi * (_t.size() + 1) + ti];
        if (memo == UNKNOWN) memo = _compute(pi, ti);
        return memo;
    }

    bool _compute(std::size_t pi, std::size_t ti) {
        if (pi == _p.size()) return ti == _t.size();
        const char32_t c = _p[pi];
        // '*' matches nothing, or eats one code point and stays.
        if (c == U'*') return _match(pi + 1, ti) || (ti < _t.size() && _match(pi, ti + 1));
        if (ti == _t.size()) return false;
        const char32_t t = _t[ti];
        if (c == U'?') return _match(pi + 1, ti + 1);
        if (c == U'[') {
            std::size_t first = pi + 1;
            // A '!' right after '[' negates the set, and a ']' right after that is a member, not
            // the close: "[!]a]" matches one code point other than ']' and 'a'.
            const bool negated = first < _p.size() && _p[first] == U'!';
            if (negated) ++first;
            std::size_t close = first;
            if (close < _p.size() && _p[close] == U']') ++close;
            while (close < _p.size() && _p[close] != U']') ++close;
            // An unclosed '[' falls through to the literal comparison below.
            if (close < _p.size()) {
                bool member = false;
                for (std::size_t m = first; m < close;) {
                    // A range needs a member after the '-' before the close: "[a-c]" takes 'b',
                    // while "[a-]" takes 'a' and '-'.
                    if (m + 2 < close && _p[m + 1] == U'-') {
                        member = member || (_p[m] <= t && t <= _p[m + 2]);
                        m += 3;
                    } else {
                        member = member || _p[m] == t;
                        m += 1;
                    }
                }
                return member != negated && _match(close + 1, ti + 1);
            }
        }
        // A text code point in U+DC80..U+DCFF never equals a literal pattern character; only '?',
        // '*' and brackets match it.
        const bool name_byte = t >= 0xDC80 && t <= 0xDCFF;
        return c == t && !name_byte && _match(pi + 1, ti + 1);
    }

    const std::u32string& _p;
    const std::u32string& _t;
    std::vector<char> _memo;
};

// --- the chain -------------------------------------------------------------

struct Level {
    std::u32string name;  // last component and "/"
    std::vector<std::u32string> patterns;
};

// Patterns with a leading '/' count only at the level asked directly, without the slash; the
// others are tried on the name and, above that level, also on the full name. With level 1 named a/
// and level 2 named b/, asking x at level 2 goes to level 1 with name x and full name b/x, then to
// level 0 with name b/x and full name a/b/x.
bool reference_question(const std::vector<Level>& levels, std::size_t level,
                        const std::u32string& name, const std::optional<std::u32string>& fullname) {
    for (std::u32string pattern : levels[level].patterns) {
        if (!pattern.empty() && pattern[0] == U'/') {
            if (fullname) continue;
            pattern.erase(0, 1);
        }
        if (ReferenceMatch(pattern, name).run()) return true;
        if (fullname && ReferenceMatch(pattern, *fullname).run()) return true;
    }
    if (level == 0) return false;
    const std::u32string text = fullname ? *fullname : name;
    return reference_question(levels, level - 1, text, levels[level].name + text);
}

const char* const DIRS[] = {"data", "data/a", "data/a/b\xe9"};
constexpr std::size_t MAX_NAMES = 8;
constexpr std::size_t MAX_PATTERNS = 12;
constexpr std::size_t MAX_CHAIN_INPUT = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = std::min(input.find('\0'), input.size());
    const std::string_view text = input.substr(0, nul);

    // Bytes that are not UTF-8 never reach the parser in a run; it must not
    // fail on them all the same.
    std::vector<std::string> patterns = Ignore::parse_ignore(text);
    // Only valid text is compared with the reference.
    if (find_invalid_utf8(text) != std::string_view::npos) return 0;

    const std::vector<std::u32string> expected = reference_patterns(decode_name(text));
    check(patterns.size() == expected.size());
    for (std::size_t i = 0; i < patterns.size(); ++i)
        check(decode_name(patterns[i]) == expected[i]);

    std::vector<std::string> names;
    // Each name starts after a NUL: "t\0a\0b" gives a and b, and a trailing NUL gives one empty
    // name.
    for (std::size_t at = nul; at < input.size() && names.size() < MAX_NAMES;) {
        const std::size_t end = std::min(input.find('\0', at + 1), input.size());
        names.emplace_back(input.substr(at + 1, end - at - 1));
        at = end;
    }
    // Cut after the count check, so the parser's whole output was compared.
    if (patterns.size() > MAX_PATTERNS) patterns.resize(MAX_PATTERNS);

    // The reference remembers every pair of positions: keep its tables small.
    if (size > MAX_CHAIN_INPUT) return 0;

    // Every pattern against every name, also with a "/" in front.
    for (const std::string& pattern : patterns) {
        const Wildcard wildcard(pattern);
        const std::u32string p = decode_name(pattern);
        for (const std::string& name : names) {
            // The second text puts the name behind a component holding a code point of that range.
            for (const std::u32string& t : {decode_name(name), U"d\xdce9/" + decode_name(name)})
                check(wildcard.matches(t) == ReferenceMatch(p, t).run());
        }
    }

    // The chain data, data/a, data/a/b\xe9 with the patterns spread over it.
    std::vector<Level> levels(3);
    // Raw patterns for the Ignore objects, decoded ones for the reference.
    std::vector<std::vector<std::string>> level_patterns(3);
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        level_patterns[i % 3].push_back(patterns[i]);
        levels[i % 3].patterns.push_back(decode_name(patterns[i]));
    }
    std::vector<std::shared_ptr<const Ignore>> chain;
    for (std::size_t i = 0; i < 3; ++i) {
        chain.push_back(
            std::make_shared<const Ignore>(DIRS[i], level_patterns[i], i ? chain.back() : nullptr));
        // The level name comes from the Ignore itself, so both sides join the same prefixes.
        levels[i].name = decode_name(chain.back()->name());
    }
    for (const std::string& name : names) {
        for (std::size_t i = 0; i < 3; ++i) {
            // The reference is asked with no full name, as a direct question at that level.
            check(chain[i]->should_ignore(name) ==
                  reference_question(levels, i, decode_name(name), std::nullopt));
        }
    }
    return 0;
}
