// WTF-8 texts and the exact mapping between file names and index keys,
// with the strict UTF-8 rules the mapping rests on.
#include "platform/wtf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/name_codec.h"
#include "platform/utf8.h"

namespace dorvex {
namespace {

TEST(Wtf8, DecodesLoneSurrogatesButNotSpeltOutPairs) {
    std::size_t i = 0;
    EXPECT_EQ(next_wtf8_char("\xED\xB3\xA9", i), U'\xDCE9');
    EXPECT_EQ(i, 3u);
    i = 0;
    EXPECT_EQ(next_wtf8_char("\xED\x9F\xBF", i), U'\xD7FF');  // just below the surrogates
    i = 0;
    EXPECT_EQ(next_wtf8_char("\xED\xA0\xBD\xED\xB8\x80", i), INVALID_CHAR);
    EXPECT_EQ(i, 1u);
    // A low surrogate before a high one is two lone surrogates.
    EXPECT_EQ(find_invalid_wtf8("\xED\xB8\x80\xED\xA0\xBD"), std::string::npos);
    EXPECT_EQ(find_invalid_wtf8("ok\xED\xA0\xBD\xED\xB8\x80"), 2u);
    EXPECT_EQ(find_invalid_wtf8("ab\xE9"), 2u);
    EXPECT_EQ(find_invalid_wtf8("\xED\xA0"), 0u);  // cut off
}

TEST(Utf8, CountsCharactersAsTheyDecode) {
    // Characters of one to four bytes in every place of a word and its tail.
    const std::vector<std::string> chars = {"a", "\n", "\xC3\xA9", "\xE2\x82\xAC",
                                            "\xF0\x9F\x98\x80"};
    std::string text;
    for (std::size_t n = 0; n < 60; ++n) {
        std::size_t decoded = 0;
        for (std::size_t i = 0; i < text.size(); ++decoded) next_char(text, i);
        EXPECT_EQ(count_utf8_chars(text), decoded) << n;
        text += chars[(n * 7 + n / 5) % chars.size()];
    }
}

TEST(Wtf8, AppendJoinsAHighAndALowSurrogate) {
    std::string s;
    append_wtf8(s, 0xD83D);
    EXPECT_EQ(s, "\xED\xA0\xBD");
    append_wtf8(s, 0xDE00);
    EXPECT_EQ(s, "\xF0\x9F\x98\x80");
    append_wtf8(s, 0xDE00);  // nothing to join with
    EXPECT_EQ(s, "\xF0\x9F\x98\x80\xED\xB8\x80");
    std::string t = "\xED\xB8\x80";  // a low surrogate does not join a low one
    append_wtf8(t, 0xDC00);
    EXPECT_EQ(t, "\xED\xB8\x80\xED\xB0\x80");
}

TEST(Wtf8, NamesMapToKeysAndBackExactly) {
    struct Case {
        std::string name;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"plain.txt", "plain.txt"},
        {"\xC3\xA9", "\xC3\xA9"},                                  // é stays itself
        {"\xE9", "\xED\xB3\xA9"},                                  // U+DCE9
        {"\xC0\xAF", "\xED\xB3\x80\xED\xB2\xAF"},                  // overlong: two bytes
        {"\xED\xA0\x80", "\xED\xB3\xAD\xED\xB2\xA0\xED\xB2\x80"},  // encoded surrogate
        {"\xF4\x90\x80\x80", "\xED\xB3\xB4\xED\xB2\x90\xED\xB2\x80\xED\xB2\x80"},  // > U+10FFFF
        {"a\xE2\x82", "a\xED\xB3\xA2\xED\xB2\x82"},  // cut off at the end
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(name_to_wtf8(c.name), c.key);
        EXPECT_EQ(wtf8_to_name(c.key), c.name);
        // decode_name and encode_name agree code point for code point.
        std::u32string points;
        for (std::size_t i = 0; i < c.key.size();) points.push_back(next_wtf8_char(c.key, i));
        EXPECT_EQ(decode_name(c.name), points);
        EXPECT_EQ(encode_name(points), c.name);
    }
}

TEST(Wtf8, KeysThatNoNameGivesMapToNothing) {
    EXPECT_EQ(wtf8_to_name("\xED\xA0\x80"), std::nullopt);  // U+D800 stands for no byte
    EXPECT_EQ(wtf8_to_name("\xED\xB1\xBF"),
              std::nullopt);  // U+DC7F: an ASCII byte is never escaped
    EXPECT_EQ(wtf8_to_name("\xED\xB3\x83\xED\xB2\xA9"), std::nullopt);  // the bytes of é, escaped
    EXPECT_EQ(wtf8_to_name("caf\xE9"), std::nullopt);                   // not WTF-8 at all
}

}  // namespace
}  // namespace dorvex
