// Shell-style wildcard matching over characters (code points): "*", "?" and
// "[...]" sets with "!" negation, no escape character. Hand-written because no
// library follows these rules exactly (fnmatch, glob and regex translations
// all differ in escapes, "^", classes or bytes). Never throws.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dorvex {

class Wildcard {
  public:
    // Compiles the pattern once; any text is a valid pattern.
    explicit Wildcard(std::u32string_view pattern);

    // True when the whole text matches, case-sensitively. U+DC80..U+DCFF stand
    // for undecodable name bytes: only "?", "*" and negated sets match them.
    // Costs at most O(pattern x text).
    bool matches(std::u32string_view text) const;

  private:
    struct Range {
        char32_t first;
        char32_t last;
    };
    enum class Kind { LITERAL, ANY, STAR, SET };
    // Every token but STAR matches exactly one character.
    struct Token {
        Kind kind = Kind::LITERAL;
        char32_t literal = 0;        // LITERAL
        bool negated = false;        // SET
        std::vector<Range> members;  // SET, reversed ranges already dropped
        bool matches(char32_t c) const;
    };

    static Token _token_of(Kind kind, char32_t literal = 0);
    static std::size_t _parse_set(std::u32string_view pattern, std::size_t open, Token& token);
    void _add(Token token);
    bool _match_between_stars(std::u32string_view text) const;

    std::vector<Token> _tokens;
    std::size_t _min_length = 0;  // characters the text needs at least
    bool _has_star = false;
    std::size_t _first_star = 0;  // token indexes, when _has_star
    std::size_t _last_star = 0;
};

}  // namespace dorvex
