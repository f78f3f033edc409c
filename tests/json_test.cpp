// The JSON reader and the compact writer: values, escapes, numbers, the exact
// compact form, and clean failures with line and column.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/json_reader.h"
#include "platform/json_value.h"
#include "platform/json_writer.h"

namespace dorvex {
namespace {

using Kind = JsonValue::Kind;

std::string error_of(std::string_view text) {
    try {
        JsonReader::parse(text);
    } catch (const Error& e) {
        return e.what();
    }
    return "(parsed)";
}

TEST(JsonReader, ReadsEveryKindWithMembersInFileOrder) {
    const JsonValue v = JsonReader::parse(
        " {\"z\" : [ null , true,false ,-12, 3.5 ] ,\n\t\"a\":{ },\r\n\"m\":\"x\" , \"e\":[]} ");
    const auto& members = v.as_object();
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[0].first, "z");
    EXPECT_EQ(members[1].first, "a");
    EXPECT_EQ(members[2].first, "m");
    const auto& items = members[0].second.as_array();
    ASSERT_EQ(items.size(), 5u);
    EXPECT_TRUE(items[0].is_null());
    EXPECT_TRUE(items[1].as_bool());
    EXPECT_FALSE(items[2].as_bool());
    EXPECT_EQ(items[3].as_integer(), -12);
    EXPECT_EQ(items[4].kind(), Kind::NUMBER);
    EXPECT_EQ(items[4].number_text(), "3.5");
    EXPECT_TRUE(members[1].second.as_object().empty());
    EXPECT_EQ(members[2].second.as_string(), "x");
    EXPECT_TRUE(members[3].second.as_array().empty());
}

TEST(JsonReader, KeepsRepeatedKeysAndFindsTheLastOne) {
    const JsonValue v = JsonReader::parse(R"({"k":1,"j":2,"k":3})");
    ASSERT_EQ(v.as_object().size(), 3u);
    EXPECT_EQ(v.find("k")->as_integer(), 3);
    EXPECT_EQ(v.find("nothing"), nullptr);
    EXPECT_EQ(JsonWriter::write(v), R"({"k":1,"j":2,"k":3})");
}

TEST(JsonReader, DecodesEveryEscape) {
    struct Case {
        const char* json;
        std::string text;
    };
    const std::vector<Case> cases = {
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0041\u00e9\u00E9")", "A\xC3\xA9\xC3\xA9"},
        {R"("\u0000")", std::string(1, '\0')},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},          // a pair is one character
        {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},          // in either case
        {R"("\udce9")", "\xED\xB3\xA9"},                    // unpaired: kept as the code point
        {R"("\ud83dx")", "\xED\xA0\xBDx"},                  // high without its low
        {R"("\ude00\ud83d")", "\xED\xB8\x80\xED\xA0\xBD"},  // low before high: no pair
        {R"("\ud83d\ud83d\ude00")", "\xED\xA0\xBD\xF0\x9F\x98\x80"},
        {"\"\xC3\xA9\xF0\x9F\x98\x80\"", "\xC3\xA9\xF0\x9F\x98\x80"},  // raw non-ASCII
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JsonReader::parse(c.json).as_string(), c.text) << c.json;
    }
}

TEST(JsonReader, KeepsIntegersAndTheTextOfOtherNumbers) {
    EXPECT_EQ(JsonReader::parse("0").as_integer(), 0);
    EXPECT_EQ(JsonReader::parse("-1500").as_integer(), -1500);
    EXPECT_EQ(JsonReader::parse("9223372036854775807").as_integer(), INT64_MAX);
    EXPECT_EQ(JsonReader::parse("-9223372036854775808").as_integer(), INT64_MIN);
    for (const char* text :
         {"-0", "9223372036854775808", "-9223372036854775809", "123456789012345678901234567890",
          "1.0", "1e5", "1E+5", "-0.5e-3", "0.0", "-0.0", "1e999999"}) {
        const JsonValue v = JsonReader::parse(text);
        EXPECT_EQ(v.kind(), Kind::NUMBER) << text;
        EXPECT_EQ(JsonWriter::write(v), text);
    }
}

TEST(JsonReader, ReadsIntegersOfEveryLength) {
    // Up to and beyond 64 bits, ended by each thing that may end a number or
    // make it no integer, and at the very end of the text.
    for (const std::string digits : {"12345678901234567890", "98765432109876543210",
                                     "10000000000000000009", "99999999999999999999"}) {
        for (std::size_t n = 1; n <= digits.size(); ++n) {
            for (const std::string sign : {"", "-"}) {
                const std::string number = sign + digits.substr(0, n);
                std::int64_t value = 0;
                const auto [end, ec] =
                    std::from_chars(number.data(), number.data() + number.size(), value);
                const JsonValue expected =
                    ec == std::errc() ? JsonValue(value) : JsonValue::number(number);
                const JsonValue::Array items =
                    JsonReader::parse("[" + number + "," + number + ".5," + number + "e1," +
                                      number + " ," + number + "]")
                        .as_array();
                EXPECT_EQ(items[0], expected) << number;
                EXPECT_EQ(items[1], JsonValue::number(number + ".5"));
                EXPECT_EQ(items[2], JsonValue::number(number + "e1"));
                EXPECT_EQ(items[3], expected);
                EXPECT_EQ(items[4], expected);
                EXPECT_EQ(JsonReader::parse(number), expected);
            }
        }
    }
    for (const char* bad : {"[12345678x]", "[123456789.]", "[123456789e]", "[-]", "[-x2345678]"})
        EXPECT_THROW(JsonReader::parse(bad), Error) << bad;
    EXPECT_EQ(error_of("[-0123456789]"),
              "invalid JSON at line 1, column 2: invalid number: leading zero");
}

TEST(JsonReader, RefusesWhatIsNotOneValue) {
    const std::vector<std::string> bad = {
        "",         " \n\t ", "nul",       "tru",     "True",       "NaN",         "Infinity",
        "+1",       "01",     "-01",       "1.",      ".5",         "-",           "1e",
        "1e+",      "0x10",   "[1,]",      "[,1]",    "{\"a\":1,}", "{\"a\" 1}",   "{a:1}",
        "{'a':1}",  "[1 2]",  "\"abc",     "\"\\x\"", "\"\\u12\"",  "\"\\u12G4\"", "\"a\tb\"",
        "\"a\nb\"", "1 2",    "{}x",       "{} {}",   "[",          "{",           "{\"a\"",
        "{\"a\":",  "\"\\",   "/* c */ 1", "\x01",
    };
    for (const std::string& text : bad) {
        EXPECT_THROW(JsonReader::parse(text), Error) << text;
    }
}

TEST(JsonReader, SaysWhatIsWrongAndWhere) {
    EXPECT_EQ(error_of("{\n  \"a\" 1}"),
              "invalid JSON at line 2, column 7: expected ':' after a member name, found '1'");
    EXPECT_EQ(error_of(""),
              "invalid JSON at line 1, column 1: expected a value, found the end of the text");
    EXPECT_EQ(error_of("  \n "),
              "invalid JSON at line 2, column 2: expected a value, found the end of the text");
    EXPECT_EQ(error_of("{} x"), "invalid JSON at line 1, column 4: unexpected 'x' after the value");
    // Columns count characters, not bytes.
    EXPECT_EQ(
        error_of("[\"\xC3\xA9\xC3\xA9\" ?]"),
        "invalid JSON at line 1, column 7: expected ',' or ']' after an array element, found '?'");
    EXPECT_EQ(error_of("[\"ab"),
              "invalid JSON at line 1, column 2: text without its closing quote");
    EXPECT_EQ(error_of("\"a\tb\""),
              "invalid JSON at line 1, column 3: control character U+0009 in text must be escaped");
    EXPECT_EQ(error_of("[\"\\q\"]"), "invalid JSON at line 1, column 3: invalid escape '\\q'");
    EXPECT_EQ(error_of("01"), "invalid JSON at line 1, column 1: invalid number: leading zero");
}

TEST(JsonReader, RefusesByteOrderMarkAndIllFormedUtf8) {
    EXPECT_EQ(error_of("\xEF\xBB\xBF{}"), "text begins with a byte-order mark");
    EXPECT_EQ(
        error_of("{\"a\":\"caf\xE9\"}"),
        "invalid UTF-8 at line 1, column 10: byte 0xe9 is not part of a well-formed character");
    for (const char* text : {"\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"",
                             "\"\xE2\x82\"", "\"\x80\"", "\"\xFF\""}) {
        EXPECT_THROW(JsonReader::parse(text), Error) << text;
    }
}

TEST(JsonReader, LimitsNesting) {
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW(JsonReader::parse(nested(JsonReader::MAX_DEPTH)));
    EXPECT_THROW(JsonReader::parse(nested(JsonReader::MAX_DEPTH + 1)), Error);
    // Deep enough to overflow the stack if it were followed.
    EXPECT_THROW(JsonReader::parse(std::string(1000000, '[')), Error);
    std::string objects;
    for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
    EXPECT_THROW(JsonReader::parse(objects), Error);
}

TEST(JsonReader, Wtf8TextMayHoldLoneSurrogates) {
    const std::string raw = "[\"\xED\xB3\xA9\"]";  // U+DCE9 in its three-byte form
    EXPECT_THROW(JsonReader::parse(raw), Error);
    EXPECT_EQ(JsonReader::parse_wtf8(raw).as_array()[0].as_string(), "\xED\xB3\xA9");
    // A raw high surrogate followed by an escaped low one is one character.
    EXPECT_EQ(JsonReader::parse_wtf8("\"\xED\xA0\xBD\\ude00\"").as_string(), "\xF0\x9F\x98\x80");
    EXPECT_EQ(JsonReader::parse_wtf8("\"\\ud83d\xED\xB8\x80\"").as_string(), "\xF0\x9F\x98\x80");
    // A pair spelt as two three-byte surrogates is not WTF-8.
    EXPECT_THROW(JsonReader::parse_wtf8("\"\xED\xA0\xBD\xED\xB8\x80\""), Error);
}

TEST(JsonReader, WalksAnObjectMemberByMember) {
    JsonReader reader(R"( {"a": {"x": [1]}, "b" : 2 } )");
    ASSERT_TRUE(reader.next_is_object());
    reader.enter_object();
    std::string key;
    ASSERT_TRUE(reader.next_member(key));
    EXPECT_EQ(key, "a");
    reader.enter_object();
    ASSERT_TRUE(reader.next_member(key));
    EXPECT_EQ(key, "x");
    EXPECT_EQ(JsonWriter::write(reader.read_value()), "[1]");
    EXPECT_FALSE(reader.next_member(key));
    ASSERT_TRUE(reader.next_member(key));
    EXPECT_EQ(key, "b");
    EXPECT_FALSE(reader.next_is_object());
    EXPECT_EQ(reader.read_value().as_integer(), 2);
    EXPECT_FALSE(reader.next_member(key));
    EXPECT_NO_THROW(reader.finish());

    JsonReader missing_comma(R"({"a":1 "b":2})");
    missing_comma.enter_object();
    ASSERT_TRUE(missing_comma.next_member(key));
    missing_comma.read_value();
    EXPECT_THROW(missing_comma.next_member(key), Error);
    JsonReader not_object("[1]");
    EXPECT_THROW(not_object.enter_object(), Error);
    EXPECT_THROW(not_object.next_member(key), Error);
    EXPECT_THROW(JsonReader("\xEF\xBB\xBF{}"), Error);
}

// A source that gives `text` from `at` on, at most `piece` bytes a time.
JsonReader::Source pieces_of(const std::string& text, std::size_t piece, std::size_t& at) {
    return [&text, piece, &at](char* p, std::size_t n) {
        const std::size_t k = std::min({n, piece, text.size() - at});
        text.copy(p, k, at);
        at += k;
        return k;
    };
}

// The compact text of what a reader over pieces of `text`, `piece` bytes at a
// time, reads as one value, or its error.
std::string read_in_pieces(const std::string& text, std::size_t piece) {
    std::size_t at = 0;
    try {
        JsonReader reader(pieces_of(text, piece, at));
        JsonValue value = reader.read_value();
        reader.finish();
        return JsonWriter::write(value);
    } catch (const Error& e) {
        return e.what();
    }
}

std::string read_whole(const std::string& text) {
    try {
        return JsonWriter::write(JsonReader::parse(text));
    } catch (const Error& e) {
        return e.what();
    }
}

TEST(JsonReader, ReadingInPiecesGivesWhatTheWholeTextGives) {
    // Long enough that walked members are let go several times over.
    std::string members;
    for (int i = 0; i < 5000; ++i)
        members +=
            (i ? ",\n\"n" : "\"n") + std::to_string(i) + "\xC3\xA9\":[1.5,true,null,\"\\u00e9\"]";
    const std::string big = "{" + members + "}";
    // Mostly numbers: pieces end inside them right after much was let go.
    std::string numbers;
    for (int i = 0; i < 20000; ++i)
        numbers +=
            (i ? ",\"a\":-" : "{\"a\":-") + std::string("9") + std::to_string(i) + "1234567.25e-3";
    // One line of characters of every length, with a fault at its end.
    std::string wide_line = "{";
    for (int i = 0; i < 20000; ++i)
        wide_line += (i ? ",\"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" : "\"a") + std::to_string(i) +
                     "\":" + std::to_string(i);
    const std::vector<std::string> texts = {
        big,
        numbers + "}",
        "{" + members + " x}",                         // a fault after much was let go
        "{" + members + ",\"z\":\"caf\xE9\"}",         // ill-formed UTF-8 at the end
        "{" + members + " x, \"\xE9\"}",               // grammar fault, then UTF-8 fault
        "[\"\xF0\x9F\x98\x80\xC3\xA9\xE2\x82\xAC\"]",  // characters of 4, 2 and 3 bytes
        "[\"\xE2\x82\"]",                              // a cut-off character
        "\"\xE2\x82",                                  // cut off at the very end
        "\xEF\xBB\xBF{}",
        "\xEF\xBB\xBF{\xFD",  // the mark is told before the encoding
        "\xEF\xBB",
        "",
        "{\n  \"a\" 1}",
        numbers + " x}",  // a fault far along one line: the column counts what was let go
        wide_line + ", x}",
        "[" + members + ", \"\xC3\xA9\xE2\x82\xAC\", x]",
        " [true, false, nul",
        "-12.5e+3 ",
        "{\"a\":{\"b\":[{}, []]}}  ",
    };
    for (const std::string& text : texts) {
        const std::string whole = read_whole(text);
        for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3},
                                        std::size_t{7}, std::size_t{1} << 16}) {
            EXPECT_EQ(read_in_pieces(text, piece), whole)
                << "piece " << piece << ": " << text.substr(0, 40);
        }
    }
    EXPECT_EQ(read_whole(big).front(), '{');
    EXPECT_EQ(read_whole(texts[1]).front(), '{');
    EXPECT_EQ(read_whole(texts[2]).rfind("invalid JSON at line 5000, column ", 0), 0u);
    EXPECT_EQ(read_whole(wide_line + ", x}").rfind("invalid JSON at line 1, column ", 0), 0u);
    EXPECT_EQ(read_whole(numbers + " x}"),
              "invalid JSON at line 1, column " + std::to_string(numbers.size() + 2) +
                  ": expected ',' or '}' after an object member, found 'x'");
}

// The compact copy a reader over pieces of `text` makes while it walks the
// value (member by member when it is an object, flushed after each one, as
// the index reader does), or its error.
std::string copy_in_pieces(const std::string& text, std::size_t piece) {
    std::size_t at = 0;
    std::string copy;
    try {
        JsonReader reader(pieces_of(text, piece, at));
        reader.start_copy(copy);
        if (reader.next_is_object()) {
            reader.enter_object();
            std::string key;
            while (reader.next_member(key)) {
                reader.read_value();
                reader.flush_copy();
            }
        } else {
            reader.read_value();
        }
        reader.stop_copy();
        reader.finish();
        return copy;
    } catch (const Error& e) {
        return e.what();
    }
}

TEST(JsonReader, CompactCopyIsWhatTheWriterWritesOfTheValueRead) {
    std::vector<std::string> texts = {
        " { \"a\" :\t{ \"mod\" :\r\n1 , \"h\" : \"aa\" } , \"b\" : [ ] , \"c\" : { } } ",
        R"({"a\/b":"\u0041\u00e9\u00E9","\uD800":"\udc00x","\ud83d\ude00":"\uD83D\uDE00"})",
        "{\"\xF0\x9F\x98\x80\":\"caf\xC3\xA9\",\"del\x7F\":\"\\u007F\\u001f\\b\\f\\n\\r\\t\"}",
        R"([-0,0,1.50e3,1E+2,-1e-0,123456789012345678901234567890,-9223372036854775808,)"
        R"(9223372036854775807,9223372036854775808,-9223372036854775809,1000000000000000000])",
        R"({"a":1,"a":2,"x":[true ,false, null,{"y" : null}],"a":"\"\\"})",
        "\"\"",
        "  7  ",
        "{}",
    };
    // A byte the compact form escapes, or an escape, at each place of an
    // eight-byte word, in texts long enough to be tested a word at a time.
    for (const std::string odd : {"\x7F", "\xC3\xA9", "\\n", "\\/", "~"}) {
        std::string array = "[";
        for (std::size_t at = 0; at < 20; ++at)
            array += (at ? ",\"" : "\"") + std::string(at, 'x') + odd + std::string(19, 'y') + "\"";
        texts.push_back(array + "]");
    }
    // Large enough that walked members are let go while white space, escapes
    // and numbers cross the ends of pieces.
    std::string big = "{";
    for (int i = 0; i < 4000; ++i)
        big += (i ? ",\n  \"n" : "\"n") + std::to_string(i) + (i % 3 ? "\xC3\xA9" : "") +
               "\" : {\"mod\":" + std::to_string(i * 7919 - 9000) + ", \"h\":\"" +
               std::string(i % 40, 'f') + (i % 5 ? "" : "\\u00e9") + "\"}";
    texts.push_back(big + "\n}\n");
    // The same as one member: its bytes are copied as its own members are let go.
    texts.push_back("{\"all\": " + big + "\n}\n}");
    for (const std::string& text : texts) {
        const std::string compact = read_whole(text);
        for (const std::size_t piece :
             {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{1} << 16}) {
            EXPECT_EQ(copy_in_pieces(text, piece), compact)
                << "piece " << piece << ": " << text.substr(0, 60);
        }
    }
    EXPECT_EQ(copy_in_pieces(big + "}", 1).substr(0, 20), R"({"n0":{"mod":-9000,")");
    // A fault is told as without the copy.
    EXPECT_EQ(copy_in_pieces("{\"a\" : [1 2]}", 2), read_in_pieces("{\"a\" : [1 2]}", 2));
}

TEST(JsonWriter, WritesTextsInTheCompactAsciiForm) {
    struct Case {
        std::string text;
        const char* json;
    };
    const std::vector<Case> cases = {
        {" !#~/", R"(" !#~/")"},
        {"\"\\", R"("\"\\")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f\u007f")"},
        {"\xC2\x80\xC3\xA9\xEF\xBF\xBF", R"("\u0080\u00e9\uffff")"},
        {"\xE2\x82\xAC", R"("\u20ac")"},
        {"\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},
        {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", R"("\ud800\udc00\udbff\udfff")"},
        {"\xED\xB3\xA9\xED\xA0\xBD", R"("\udce9\ud83d")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JsonWriter::write(JsonValue(c.text)), c.json) << c.json;
    }
}

TEST(JsonWriter, RefusesTextThatIsNotWtf8) {
    EXPECT_THROW(JsonWriter::write(JsonValue("caf\xE9")), Error);
    EXPECT_THROW(JsonWriter::write(JsonValue("\xED\xA0\xBD\xED\xB8\x80")), Error);
}

TEST(JsonWriter, WritesValuesWithoutWhiteSpace) {
    const JsonValue v(JsonValue::Object{
        {"i", JsonValue(INT64_MIN)},
        {"n", JsonValue::number("-0")},
        {"l", JsonValue(JsonValue::Array{JsonValue(), JsonValue(true), JsonValue(false), 7})},
        {"o", JsonValue(JsonValue::Object{})},
        {"s", "x"},
    });
    EXPECT_EQ(JsonWriter::write(v),
              R"({"i":-9223372036854775808,"n":-0,"l":[null,true,false,7],"o":{},"s":"x"})");
    EXPECT_THROW(JsonValue::number("1."), Error);
    EXPECT_THROW(JsonValue::number("nan"), Error);
}

TEST(JsonRoundTrip, ReadingWhatWasWrittenGivesTheSameValueAndText) {
    // Whitespace, escape case, escaped slash and raw non-ASCII vanish; the
    // rest comes back as it was.
    const std::string input =
        "{ \"k\\/\\u00C9\" : [1, -0, 2.50, 1E3, \"\\uDCE9\\ud83d\", \"\xC3\xA9\"] }";
    const std::string compact = R"({"k/\u00c9":[1,-0,2.50,1E3,"\udce9\ud83d","\u00e9"]})";
    const JsonValue v = JsonReader::parse(input);
    EXPECT_EQ(JsonWriter::write(v), compact);
    const JsonValue again = JsonReader::parse(compact);
    EXPECT_EQ(again, v);
    EXPECT_EQ(JsonWriter::write(again), compact);
}

TEST(JsonValue, ComparesNumbersWithIntegers) {
    using std::partial_ordering;
    EXPECT_EQ(JsonValue(5).compare_number(5), partial_ordering::equivalent);
    EXPECT_EQ(JsonValue(INT64_MIN).compare_number(INT64_MAX), partial_ordering::less);
    EXPECT_EQ(JsonValue::number("1700000000123.5").compare_number(1700000000123),
              partial_ordering::greater);
    EXPECT_EQ(JsonValue::number("9223372036854775808").compare_number(INT64_MAX),
              partial_ordering::greater);
    EXPECT_EQ(JsonValue::number("-1e999999").compare_number(INT64_MIN), partial_ordering::less);
    EXPECT_EQ(JsonValue::number("1e-999999").compare_number(-1), partial_ordering::greater);
    EXPECT_THROW(JsonValue("5").compare_number(5), Error);
    EXPECT_THROW(JsonValue().compare_number(5), Error);
}

TEST(JsonValue, AccessorsRefuseOtherKinds) {
    EXPECT_THROW(JsonValue("1").as_integer(), Error);
    EXPECT_THROW(JsonValue(1).as_string(), Error);
    EXPECT_THROW(JsonValue::number("1.5").as_integer(), Error);
    EXPECT_THROW(JsonValue(JsonValue::Array{}).as_object(), Error);
    EXPECT_EQ(JsonValue(1).if_string(), nullptr);
    EXPECT_EQ(JsonValue(JsonValue::Array{}).find("a"), nullptr);
    // Kinds differ even where the text would be the same.
    EXPECT_NE(JsonValue(1), JsonValue::number("1.0"));
    EXPECT_NE(JsonValue(1), JsonValue("1"));
}

}  // namespace
}  // namespace dorvex
