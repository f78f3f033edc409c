#include "platform/wildcard.h"

#include <algorithm>

namespace dorvex {

namespace {

constexpr std::size_t NONE = std::u32string_view::npos;

// The file-name codec maps each undecodable byte to U+DC80..U+DCFF. Such a
// character is a byte, not text: no pattern character or range may claim it.
bool is_name_byte(char32_t c) {
    return c >= 0xDC80 && c <= 0xDCFF;
}

}  // namespace

Wildcard::Token Wildcard::_token_of(Kind kind, char32_t literal) {
    Token token;
    token.kind = kind;
    token.literal = literal;
    return token;
}

Wildcard::Wildcard(std::u32string_view pattern) {
    for (std::size_t i = 0; i < pattern.size();) {
        const char32_t c = pattern[i];
        if (c == U'*') {
            _add(_token_of(Kind::STAR));
        } else if (c == U'?') {
            _add(_token_of(Kind::ANY));
        } else if (c == U'[') {
            Token set = _token_of(Kind::SET);
            const std::size_t next = _parse_set(pattern, i, set);
            if (next != NONE) {
                _add(std::move(set));
                i = next;
                continue;
            }
            _add(_token_of(Kind::LITERAL, c));  // never closed: an ordinary "["
        } else {
            _add(_token_of(Kind::LITERAL, c));
        }
        ++i;
    }
}

// Reads the set opened at pattern[open]; returns the index after its "]", or
// NONE when no "]" closes it.
std::size_t Wildcard::_parse_set(std::u32string_view pattern, std::size_t open, Token& token) {
    std::size_t i = open + 1;
    if (i < pattern.size() && pattern[i] == U'!') {
        token.negated = true;
        ++i;
    }
    const std::size_t first = i;
    if (i < pattern.size() && pattern[i] == U']') ++i;  // a leading "]" is a member
    const std::size_t close = pattern.find(U']', i);
    if (close == NONE) return NONE;

    const std::u32string_view body = pattern.substr(first, close - first);
    for (std::size_t k = 0; k < body.size();) {
        // "-" joins two characters; first, last or right after a range it is a member.
        if (k + 2 < body.size() && body[k + 1] == U'-') {
            if (body[k] <= body[k + 2]) token.members.push_back({body[k], body[k + 2]});
            k += 3;
        } else {
            token.members.push_back({body[k], body[k]});
            ++k;
        }
    }
    return close + 1;
}

void Wildcard::_add(Token token) {
    if (token.kind == Kind::STAR) {
        if (!_tokens.empty() && _tokens.back().kind == Kind::STAR) return;  // "**" is "*"
        if (!_has_star) _first_star = _tokens.size();
        _has_star = true;
        _last_star = _tokens.size();
    } else {
        ++_min_length;
    }
    _tokens.push_back(std::move(token));
}

bool Wildcard::Token::matches(char32_t c) const {
    switch (kind) {
        case Kind::LITERAL:
            return c == literal && !is_name_byte(c);
        case Kind::ANY:
            return true;
        case Kind::SET: {
            const bool member = !is_name_byte(c) &&
                                std::any_of(members.begin(), members.end(),
                                            [c](Range r) { return r.first <= c && c <= r.last; });
            return member != negated;
        }
        case Kind::STAR:
            break;
    }
    return false;
}

// The tokens before the first "*" and after the last one each take exactly one
// character, so they are checked in place first: most names fail there at
// once. The rest begins and ends with "*".
bool Wildcard::matches(std::u32string_view text) const {
    if (_has_star ? text.size() < _min_length : text.size() != _min_length) return false;
    const std::size_t n = _tokens.size();
    const std::size_t head = _has_star ? _first_star : n;
    for (std::size_t i = 0; i < head; ++i) {
        if (!_tokens[i].matches(text[i])) return false;
    }
    if (!_has_star) return true;
    const std::size_t tail = n - 1 - _last_star;
    for (std::size_t i = 1; i <= tail; ++i) {
        if (!_tokens[n - i].matches(text[text.size() - i])) return false;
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
        if (p < end && _tokens[p].kind == Kind::STAR) {
            star = p++;
            resume = t;
        } else if (p < end && _tokens[p].matches(text[t])) {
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
