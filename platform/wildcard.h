// Shell-style wildcard matching over characters (code points): "*", "?" and
// "[...]" sets with "!" negation, no escape character. Hand-written because no
// library follows these rules exactly (fnmatch, glob and regex translations
// all differ in escapes, "^", classes or bytes). Never throws but for
// allocation.
//
// A compiled pattern costs four bytes per character of the pattern (eight per
// set member), so that even a pattern of many megabytes stays a small multiple
// of its text.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace dorvex {

class Wildcard {
  public:
    // Compiles the pattern once; any text is a valid pattern. The pattern is
    // a file name's bytes, read as text by the file-name codec (name_codec.h).
    explicit Wildcard(std::string_view pattern);

    // True when the whole text matches, case-sensitively. A name byte of the
    // codec (is_name_byte) is no text: no literal pattern character equals it,
    // while "?", "*", negated sets and ranges that span it by code point match
    // it. Costs at most O(pattern x text).
    bool matches(std::u32string_view text) const;

  private:
    // One word per token. Below U+110000 a word is a literal character; the
    // words above stand for "?", "*" and the sets, which keep their ranges
    // in _ranges.
    using Token = std::uint32_t;
    struct Range {
        char32_t first;
        char32_t last;
    };
    struct Set {
        std::uint32_t begin;  // into _ranges
        std::uint32_t end;
        bool negated;
    };

    struct Builder;
    void _add(Token token);
    bool _token_matches(Token token, char32_t c) const;
    bool _match_between_stars(std::u32string_view text) const;

    std::vector<Token> _tokens;
    std::vector<Set> _sets;
    std::vector<Range> _ranges;   // reversed ranges already dropped
    std::size_t _min_length = 0;  // characters the text needs at least
    bool _has_star = false;
    std::size_t _first_star = 0;  // token indexes, when _has_star
    std::size_t _last_star = 0;
};

}  // namespace dorvex
