#include "platform/wildcard.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "platform/name_codec.h"

namespace dorvex {
namespace {

bool match(const std::string& pattern, const std::string& text) {
    return Wildcard(pattern).matches(decode_name(text));
}

struct Case {
    const char* pattern;
    const char* text;
    bool expected;
};

// Patterns and texts are UTF-8 bytes; a byte that is not UTF-8 in a text is
// one undecodable name byte.
const Case CASES[] = {
    // literals: whole text, case-sensitive, no escape character
    {"abc", "abc", true},
    {"abc", "abd", false},
    {"abc", "ab", false},
    {"abc", "abcd", false},
    {"", "", true},
    {"", "a", false},
    {"X.TMP", "x.tmp", false},
    {"a\\b", "a\\b", true},
    {"\\*", "\\anything", true},
    {"\\*", "*", false},
    {"\\?", "?", false},
    {"\\?", "\\x", true},
    {"\xc3\xa9", "\xc3\xa9", true},
    {"^a", "^a", true},
    // "*": any run, empty, across "/", over leading dots; "**" acts as "*"
    {"*", "", true},
    {"*", "a/b/c", true},
    {"*", ".hidden", true},
    {"*.tmp", "a/b/x.tmp", true},
    {"*.tmp", "x.tmp.gz", false},
    {"a*", "a", true},
    {"*a", "ba", true},
    {"*a", "ab", false},
    {"a**b", "ab", true},
    {"a***b", "a/x/b", true},
    {"a*b*c", "abxbc", true},
    {"a*b*c", "abxbcx", false},
    {"*b*", "abc", true},
    {"*x*", "abc", false},
    {"*?", "", false},
    {"a*a", "a", false},
    {"a*a", "aa", true},
    {"ab*ba", "aba", false},
    {"*a*b*", "ba", false},
    {"*a*b*", "xaxbx", true},
    {"*a*b", "ab/b", true},
    {"*??", "ab", true},
    // "?": exactly one character, "/" and multi-byte characters included
    {"?", "a", true},
    {"?", "", false},
    {"?", "ab", false},
    {"?", "/", true},
    {"a?c", "a/c", true},
    {"?", "\xc3\xa9", true},
    {"??", "\xc3\xa9", false},
    {"?", "\xf0\x9f\x98\x80", true},
    // sets, negation, "]" as first member
    {"[abc]", "b", true},
    {"[abc]", "d", false},
    {"[abc]", "", false},
    {"[abc]", "ab", false},
    {"[!abc]", "d", true},
    {"[!abc]", "a", false},
    {"[!abc]", "", false},
    {"[]]", "]", true},
    {"[]a]", "a", true},
    {"[]a]", "]", true},
    {"[!]]", "]", false},
    {"[!]]", "a", true},
    {"[]-a]", "_", true},
    {"[*]", "*", true},
    {"[*]", "x", false},
    {"[?]", "?", true},
    {"[?]", "a", false},
    {"[/]", "/", true},
    // ranges by code point; "-" first, last or after a range is a member
    {"[a-c]", "b", true},
    {"[a-c]", "d", false},
    {"[a-c]", "-", false},
    {"[-a]", "-", true},
    {"[a-]", "-", true},
    {"[!-a]", "-", false},
    {"[a-c-]", "-", true},
    {"[a-c-e]", "-", true},
    {"[a-c-e]", "d", false},
    {"[a-c-e]", "e", true},
    {"[--0]", "/", true},
    {"[a-z]", "\xc3\xa9", false},
    {"[\xc3\xa0-\xc3\xbf]", "\xc3\xa9", true},
    // reversed ranges are dropped
    {"[z-a]", "m", false},
    {"[z-a]", "z", false},
    {"[z-a]", "-", false},
    {"[!z-a]", "m", true},
    {"[!z-a]", "/", true},
    {"[!z-a]", "", false},
    {"[!z-a]", "ab", false},
    {"[z-ab]", "b", true},
    {"[z-ab]", "m", false},
    // no negation by "^", no named classes, no escapes inside a set
    {"[^a]", "^", true},
    {"[^a]", "b", false},
    {"[\\]", "\\", true},
    {"[\\]]", "]", false},
    {"[\\]]", "\\]", true},
    {"[[]", "[", true},
    {"[&~|]", "~", true},
    {"[&~|]", "&", true},
    {"[[:alpha:]]", "a", false},
    {"[[:alpha:]]", "a]", true},
    // a "[" never closed is an ordinary character
    {"[abc", "[abc", true},
    {"[abc", "a", false},
    {"[", "[", true},
    {"[!", "[!", true},
    {"[]", "[]", true},
    {"[!]", "[!]", true},
    {"a[", "a[", true},
    {"[a[b]", "[", true},
    {"[*", "[xyz", true},
    // undecodable name bytes: one character each (U+DC00 plus the byte), equal
    // to no literal but inside every range that spans it by code point
    {"?", "\xff", true},
    {"a?c",
     "a\xff"
     "c",
     true},
    {"??", "\xff", false},
    {"*",
     "a\xff"
     "b",
     true},
    {"a*", "a\xfe\xff", true},
    {"[!a]", "\xff", true},
    {"[\xed\x9f\xbf-\xee\x80\x80]", "\xff", true},
    {"[!\xed\x9f\xbf-\xee\x80\x80]", "\xff", false},
    {"r[\x01-\xf4\x8f\xbf\xbf]", "r\xe9", true},
    {"[\xed\x9f\xbf-\xee\x80\x80]", "\xc3\xa9", false},
    {"[a-z]", "\xe9", false},
    {"[!a-z]", "\xe9", true},
    {"\xff", "\xff", false},
    // a multi-byte character is one member and may end a range
    {"[\xc3\xa9-]", "-", true},
    {"[a-\xc3\xa9]", "\xc3\xa8", true},
    {"[!\xc3\xa9]", "\xc3\xa9", false},
};

TEST(Wildcard, Table) {
    for (const Case& c : CASES) {
        EXPECT_EQ(match(c.pattern, c.text), c.expected)
            << "pattern \"" << c.pattern << "\" text \"" << c.text << "\"";
    }
}

// Plain recursion over "*", "?" and literals: exponential, but obviously right.
bool reference(std::string_view p, std::string_view t) {
    if (p.empty()) return t.empty();
    if (p[0] == '*') return reference(p.substr(1), t) || (!t.empty() && reference(p, t.substr(1)));
    if (t.empty() || (p[0] != '?' && p[0] != t[0])) return false;
    return reference(p.substr(1), t.substr(1));
}

TEST(Wildcard, AgreesWithPlainRecursion) {
    std::mt19937 rng(12345);
    const auto random_text = [&](const char* alphabet, std::size_t letters, std::size_t max) {
        std::string s(rng() % (max + 1), ' ');
        for (char& ch : s) ch = alphabet[rng() % letters];
        return s;
    };
    for (int round = 0; round < 20000; ++round) {
        const std::string pattern = random_text("ab*?", 4, 7);
        const std::string text = random_text("ab", 2, 8);
        ASSERT_EQ(match(pattern, text), reference(pattern, text))
            << "pattern \"" << pattern << "\" text \"" << text << "\"";
    }
}

// Backtracking only to the latest "*" keeps this linear per star; a naive
// matcher would try every split of the text between the stars.
TEST(Wildcard, ManyStarsAgainstALongTextFinish) {
    const Wildcard wildcard("*a*a*a*a*a*a*a*a*b");
    const std::u32string text(20000, U'a');
    EXPECT_FALSE(wildcard.matches(text));
    EXPECT_TRUE(wildcard.matches(text + U"b"));
}

}  // namespace
}  // namespace dorvex
