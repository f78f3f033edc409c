#include "platform/wildcard.h"

#include <algorithm>

#include "platform/utf8.h"

namespace dorvex {

namespace {

constexpr std::size_t NONE = std::string_view::npos;

// Token words above the last code point.
constexpr std::uint32_t ANY = 0x110000;
constexpr std::uint32_t STAR = 0x110001;
constexpr std::uint32_t FIRST_SET = 0x110002;  // FIRST_SET + index into _sets

// The file-name codec maps each undecodable byte to U+DC80..U+DCFF. Such a
// character is a byte, not text: no literal pattern character equals it.
bool is_name_byte(char32_t c) {
    return c >= 0xDC80 && c <= 0xDCFF;
}

char32_t next_name_char(std::string_view s, std::size_t& i) {
    const std::size_t at = i;
    const char32_t c = next_char(s, i);
    return c == INVALID_CHAR ? 0xDC00 + static_cast<unsigned char>(s[at]) : c;
}

}  // namespace

Wildcard::Wildcard(std::string_view pattern) {
    _tokens.reserve(pattern.size());  // at least one byte per token
    for (std::size_t i = 0; i < pattern.size();) {
        if (pattern[i] == '[') {
            const std::size_t next = _parse_set(pattern, i);
            if (next != NONE) {
                i = next;
                continue;
            }
        }
        const char32_t c = next_name_char(pattern, i);  // a "[" never closed is ordinary
        _add(c == U'*' ? STAR : c == U'?' ? ANY : c);
    }
    _tokens.shrink_to_fit();
    _ranges.shrink_to_fit();
    _sets.shrink_to_fit();
}

// Reads the set opened at pattern[open] and adds its token; returns the index
// after its "]", or NONE when no "]" closes it. Bytes below 0x80 are always
// whole characters, so "!", "]" and "-" can be looked for byte-wise.
std::size_t Wildcard::_parse_set(std::string_view pattern, std::size_t open) {
    std::size_t i = open + 1;
    const bool negated = i < pattern.size() && pattern[i] == '!';
    if (negated) ++i;
    const std::size_t first = i;
    if (i < pattern.size() && pattern[i] == ']') ++i;  // a leading "]" is a member
    const std::size_t close = pattern.find(']', i);
    if (close == NONE) return NONE;

    const std::string_view body = pattern.substr(first, close - first);
    const auto begin = static_cast<std::uint32_t>(_ranges.size());
    for (std::size_t k = 0; k < body.size();) {
        const char32_t c = next_name_char(body, k);
        // "-" joins two characters; first, last or right after a range it is a member.
        if (k + 1 < body.size() && body[k] == '-') {
            ++k;
            const char32_t last = next_name_char(body, k);
            if (c <= last) _ranges.push_back({c, last});
        } else {
            _ranges.push_back({c, c});
        }
    }
    _sets.push_back({begin, static_cast<std::uint32_t>(_ranges.size()), negated});
    _add(FIRST_SET + static_cast<std::uint32_t>(_sets.size() - 1));
    return close + 1;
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
