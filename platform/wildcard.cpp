#include "platform/wildcard.h"

#include <algorithm>

#include "platform/name_codec.h"

namespace dorvex {

namespace {

constexpr std::size_t NONE = std::string_view::npos;

// Token words above the last code point.
constexpr std::uint32_t ANY = 0x110000;
constexpr std::uint32_t STAR = 0x110001;
constexpr std::uint32_t FIRST_SET = 0x110002;  // FIRST_SET + index into _sets

// Splits the pattern into tokens for `sink`: token(word) for a literal, "?"
// or "*", and for a set range() per member, then set(negated). An unclosed
// "[" is an ordinary character. Bytes below 0x80 are always whole characters,
// so "[", "!", "]" and "-" can be looked for byte-wise.
template <class Sink>
void scan(std::string_view pattern, Sink& sink) {
    for (std::size_t i = 0; i < pattern.size();) {
        if (pattern[i] == '[') {
            std::size_t first = i + 1;
            const bool negated = first < pattern.size() && pattern[first] == '!';
            if (negated) ++first;
            const std::size_t members =
                first < pattern.size() && pattern[first] == ']' ? first + 1 : first;
            const std::size_t close = pattern.find(']', members);  // a leading "]" is a member
            if (close != NONE) {
                const std::string_view body = pattern.substr(first, close - first);
                for (std::size_t k = 0; k < body.size();) {
                    const char32_t c = next_name_char(body, k);
                    // "-" joins two characters; first, last or right after a range it is a member.
                    if (k + 1 < body.size() && body[k] == '-') {
                        ++k;
                        const char32_t last = next_name_char(body, k);
                        if (c <= last) sink.range(c, last);
                    } else {
                        sink.range(c, c);
                    }
                }
                sink.set(negated);
                i = close + 1;
                continue;
            }
        }
        const char32_t c = next_name_char(pattern, i);
        sink.token(c == U'*' ? STAR : c == U'?' ? ANY : c);
    }
}

struct Counter {
    std::size_t tokens = 0;
    std::size_t ranges = 0;
    std::size_t sets = 0;
    void token(std::uint32_t) { ++tokens; }
    void range(char32_t, char32_t) { ++ranges; }
    void set(bool) {
        ++sets;
        ++tokens;
    }
};

}  // namespace

// What the scan finds goes straight into the arrays of a Wildcard.
struct Wildcard::Builder {
    Wildcard& w;
    std::uint32_t set_begin = 0;
    void token(Token token) { w._add(token); }
    void range(char32_t first, char32_t last) { w._ranges.push_back({first, last}); }
    void set(bool negated) {
        const auto end = static_cast<std::uint32_t>(w._ranges.size());
        w._sets.push_back({set_begin, end, negated});
        set_begin = end;
        w._add(FIRST_SET + static_cast<std::uint32_t>(w._sets.size() - 1));
    }
};

// A first pass only counts, so that each array is allocated once at its final
// size: a pattern of many megabytes never costs twice its tokens while the
// arrays grow.
Wildcard::Wildcard(std::string_view pattern) {
    Counter count;
    scan(pattern, count);
    _tokens.reserve(count.tokens);
    _ranges.reserve(count.ranges);
    _sets.reserve(count.sets);
    Builder builder{*this};
    scan(pattern, builder);
}

void Wildcard::_add(Token token) {
    if (token == STAR) {
        if (!_tokens.empty() && _tokens.back() == STAR) return;  // "**" is "*"
        if (!_has_star) _first_star = _tokens.size();
        _has_star = true;
        _last_star = _tokens.size();
    } else {
        ++_min_length;
    }
    _tokens.push_back(token);
}

bool Wildcard::_token_matches(Token token, char32_t c) const {
    // A name byte is a byte, not text: no literal pattern character equals it.
    if (token < ANY) return c == token && !is_name_byte(c);
    if (token == ANY) return true;
    const Set& set = _sets[token - FIRST_SET];
    const bool member = std::any_of(_ranges.begin() + set.begin, _ranges.begin() + set.end,
                                    [c](Range r) { return r.first <= c && c <= r.last; });
    return member != set.negated;
}

// The tokens before the first "*" and after the last one each take exactly one
// character, so they are checked in place first: most names fail there at
// once. The rest begins and ends with "*".
bool Wildcard::matches(std::u32string_view text) const {
    if (_has_star ? text.size() < _min_length : text.size() != _min_length) return false;
    const std::size_t n = _tokens.size();
    const std::size_t head = _has_star ? _first_star : n;
    for (std::size_t i = 0; i < head; ++i) {
        if (!_token_matches(_tokens[i], text[i])) return false;
    }
    if (!_has_star) return true;
    const std::size_t tail = n - 1 - _last_star;
    for (std::size_t i = 1; i <= tail; ++i) {
        if (!_token_matches(_tokens[n - i], text[text.size() - i])) return false;
    }
    if (_first_star == _last_star) return true;
    return _match_between_stars(text.substr(head, text.size() - head - tail));
}

// Tokens _first_star.._last_star against the text. Every token but "*" takes
// exactly one character, so on a mismatch it is enough to let the most recent
// "*" take one more character and retry: an earlier "*" could gain nothing the
// later one cannot. At most O(pattern x text) steps, never exponential.
bool Wildcard::_match_between_stars(std::u32string_view text) const {
    const std::size_t end = _last_star + 1;
    std::size_t p = _first_star;
    std::size_t t = 0;
    std::size_t star = NONE;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < end && _tokens[p] == STAR) {
            star = p++;
            resume = t;
        } else if (p < end && _token_matches(_tokens[p], text[t])) {
            ++p;
            ++t;
        } else {
            // The first token is a "*", so a star is always there to retry.
            p = star + 1;
            t = ++resume;
        }
    }
    // The text is used up; only a trailing "*" (last token, merged) may remain.
    return p + 1 >= end;
}

}  // namespace dorvex
