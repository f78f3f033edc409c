// The index file: exact bytes as written, the integrity check, the three
// layouts, the mapping of names to keys, and clean failures. Expected MD5s
// were computed with md5sum, not with the code under test.
#include "core/index_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/hashfile.h"
#include "open_temp_dir.h"
#include "platform/error.h"
#include "platform/json_reader.h"
#include "platform/json_writer.h"
#include "platform/name_codec.h"
#include "test_util.h"

namespace dorvex {
namespace {

// Only names the file inside error messages, so every failure below reads "index 'docs/.dorvex':
// ..."; nothing is read from disk under this path.
const std::string PATH = "docs/.dorvex";

// Parses bytes as if read from PATH, so cases pass only the text.
IndexFile parse(const std::string& bytes) {
    return IndexFile::parse(bytes, PATH);
}

// Gives the message of the Error that parsing throws, or "(parsed)" when parsing succeeds, so a
// case that was expected to fail shows up as a mismatch of strings. Exceptions other than Error
// pass through.
std::string error_of(const std::string& bytes) {
    try {
        parse(bytes);
    } catch (const Error& e) {
        return e.what();
    }
    return "(parsed)";
}

// A current-layout document around an idx text and a hash.
std::string document(const std::string& idx, const std::string& hash) {
    // Members come in the order v, idx, idx_hash, the order serialize writes them, so a document
    // built here equals serializer output byte for byte when idx and hash agree. The hash is
    // placed between quotes without escaping, so it must hold no quote or backslash.
    return "{\"v\":2,\"idx\":" + idx + ",\"idx_hash\":\"" + hash + "\"}";
}

// One entry in compact form with its members in the writer's order (mod, a, h); ONE_HASH is the
// idx_hash that goes with exactly this text.
const std::string ONE_IDX =
    R"({"a.txt":{"mod":1700000000123,"a":"md5","h":"d41d8cd98f00b204e9800998ecf8427e"}})";
const std::string ONE_HASH = "a667362b96a2629bf3e253c273f3c752";

// Even with no entries the writer emits the version, an empty idx object and a hash over that
// object's text, so an empty index can still be checked.
TEST(IndexFileWrite, EmptyIndexHoldsEmptyObjectAndItsMd5) {
    EXPECT_EQ(IndexFile::serialize(IndexMap()),
              R"({"v":2,"idx":{},"idx_hash":"99914b932bd37a50b983c5e7c90ae93b"})");
}

TEST(IndexFileWrite, OneEntryByteForByte) {
    // A single computed entry must come out exactly as ONE_IDX wrapped by document().
    IndexMap map;
    map.set("a.txt",
            IndexEntry::computed(1700000000123, "md5", "d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(IndexFile::serialize(map), document(ONE_IDX, ONE_HASH));
}

// Names as the directory listing gives them, and their keys as written.
const std::vector<std::pair<std::string, std::string>> NAMES = {
    {"\xC3\xA9", R"(\u00e9)"},                // é, well-formed
    {"\xE9", R"(\udce9)"},                    // a lone byte 0xE9
    {"a\"b", R"(a\"b)"},                      // double quote
    {"a\\b", R"(a\\b)"},                      // backslash
    {"a\tb", R"(a\tb)"},                      // tab
    {"\xF0\x9F\x98\x80", R"(\ud83d\ude00)"},  // above U+FFFF
    {"\x7F\x01\xC3\xA9", R"(\u007f\u0001\u00e9)"},
};

// Writes seven odd names and compares the escaped keys byte for byte, with keys in insertion
// order. Then it reads each key back on its own and expects the original name bytes.
TEST(IndexFileWrite, EscapesNamesAndMapsThemBack) {
    const std::vector<IndexEntry> entries = {
        IndexEntry::computed(-1500, "sha512", "ab"), IndexEntry::computed(0, "blake3", "cd"),
        IndexEntry::computed(1, "md5", "ef"),        IndexEntry::computed(2, "md5", "01"),
        IndexEntry::computed(3, "md5", "23"),        IndexEntry::computed(4, "md5", "45"),
        IndexEntry::computed(5, "md5", "67"),
    };
    IndexMap map;
    // NAMES and entries both have seven elements, so element i of one pairs with element i of the
    // other.
    for (std::size_t i = 0; i < NAMES.size(); ++i) map.set(NAMES[i].first, entries[i]);
    // Keys appear in insertion order; the mod values run from -1500 to 5, so a negative time is
    // written without change.
    const std::string idx =
        R"({"\u00e9":{"mod":-1500,"a":"sha512","h":"ab"},"\udce9":{"mod":0,"a":"blake3","h":"cd"},)"
        R"("a\"b":{"mod":1,"a":"md5","h":"ef"},"a\\b":{"mod":2,"a":"md5","h":"01"},)"
        R"("a\tb":{"mod":3,"a":"md5","h":"23"},"\ud83d\ude00":{"mod":4,"a":"md5","h":"45"},)"
        R"("\u007f\u0001\u00e9":{"mod":5,"a":"md5","h":"67"}})";
    const std::string bytes = IndexFile::serialize(map);
    EXPECT_EQ(bytes, document(idx, "04c1af9983600e973e10791856e20204"));

    const IndexFile read = parse(bytes);
    EXPECT_EQ(read.layout, IndexLayout::CURRENT);
    EXPECT_TRUE(read.intact);
    EXPECT_EQ(read.entries, map);
    for (const auto& [name, key] : NAMES) {
        SCOPED_TRACE(key);
        // A minimal document with neither "v" nor "idx_hash"; the layout is still taken as
        // current, so only the key mapping is tested here.
        const IndexFile single = parse(R"({"idx":{")" + key + R"(":{}}})");
        ASSERT_EQ(single.entries.size(), 1u);
        EXPECT_EQ(single.entries.begin()->first, name);
    }
}

// Entry members of any JSON type (an array, an object, null, a lone surrogate escape, a 30-digit
// integer) must come back in their original spelling after one write.
TEST(IndexFileWrite, StoredValuesOfAnyTypeReadBackTheSame) {
    // Entries written back unchanged after they were read from a file written
    // by other means.
    const std::string idx =
        R"({"x":{"mod":1.50e3,"a":["md5"],"h":null},"y":{"mod":-0,"a":{"k":true},"h":"\ud800"},)"
        R"("z":{"mod":123456789012345678901234567890},"w":{}})";
    const IndexFile first = parse(R"({"idx":)" + idx + "}");
    const std::string bytes = IndexFile::serialize(first.entries);
    // 13 is the length of the prefix {"v":2,"idx": so this substring is exactly where the idx text
    // stands. For example, 1.50e3 and -0 stay as written and are not turned into 1500 or 0.
    EXPECT_EQ(bytes.substr(13, idx.size()), idx);
    const IndexFile again = parse(bytes);
    EXPECT_TRUE(again.intact);
    EXPECT_EQ(again.entries, first.entries);
    // A second write gives the same bytes as the first, so writing reaches a fixed point after one
    // round.
    EXPECT_EQ(IndexFile::serialize(again.entries), bytes);
}

TEST(IndexFileWrite, DigestsOfEveryAlgorithmAndEveryShapeKeptAsReadComeBackByteForByte) {
    // Digests are held as bytes where they are lowercase hex of their
    // algorithm's length, else as the text read; either way the same bytes.
    const std::string md5(32, 'a'), sha512(128, '7'),
        blake3 = "0123456789abcdef" + md5 + "fedcba9876543210";
    const std::string idx =
        R"({"m":{"mod":-1,"a":"md5","h":")" + md5 + R"("},"s":{"mod":0,"a":"sha512","h":")" +
        sha512 + R"("},"b":{"mod":9223372036854775807,"a":"blake3","h":")" + blake3 +
        R"("},"upper":{"mod":1,"a":"md5","h":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},)"
        R"("short":{"mod":1,"a":"blake3","h":")" +
        md5 + R"("},"long":{"mod":1,"a":"md5","h":")" + blake3 +
        R"("},"sha1":{"mod":1,"a":"sha1","h":")" + md5 +
        R"("},)"
        R"("noh":{"mod":1,"a":"md5"},"nomod":{"a":"sha512","h":")" +
        sha512 +
        R"("},)"
        R"("noa":{"mod":2,"h":")" +
        md5 + R"("},"older":{"mod":3,"md5":")" + md5 + R"("}})";
    // idx is already compact, so hashing its text directly gives the hash that verifies.
    const std::string bytes = document(idx, hashtext(idx));
    const IndexFile f = parse(bytes);
    EXPECT_TRUE(f.intact);
    EXPECT_EQ(IndexFile::serialize(f.entries), bytes);
    IndexMap copy = f.entries;
    // A copied map holds entries that were kept as read, and it must write the same bytes as the
    // original.
    EXPECT_EQ(IndexFile::serialize(copy), bytes);

    // Members in another order are the same values, written in the usual order.
    const IndexFile reordered = parse(R"({"idx":{"m":{"h":")" + md5 + R"(","a":"md5","mod":-1}}})");
    EXPECT_EQ(*reordered.entries.find("m"), *f.entries.find("m"));
    EXPECT_TRUE(reordered.entries.find("m")->same_h(*f.entries.find("m")));
    // The older form, converted, equals the current one; capitals do not.
    IndexEntry older = *f.entries.find("older");
    // to_current_form moves the older "md5" member into a/h; the result equals an entry computed
    // with that digest.
    older.to_current_form();
    EXPECT_EQ(older, IndexEntry::computed(3, "md5", md5));
    EXPECT_FALSE(f.entries.find("upper")->same_h(IndexEntry::computed(1, "md5", md5)));
    // Digests compare as texts, whatever form holds them.
    EXPECT_TRUE(f.entries.find("short")->same_h(*f.entries.find("m")));
    EXPECT_FALSE(f.entries.find("short")->same_h(*f.entries.find("b")));
    EXPECT_EQ(f.entries.find("s")->h(), JsonValue(sha512));
    EXPECT_EQ(*f.entries.find("sha1")->a_text(), "sha1");
}

// A listed entry writes only its "a" member; the hash after the prefix is left out of the
// comparison.
TEST(IndexFileWrite, ListedEntryHasOnlyItsAlgorithm) {
    IndexMap map;
    map.set("n", IndexEntry::listed("blake3"));
    const std::string prefix = R"({"v":2,"idx":{"n":{"a":"blake3"}},"idx_hash":")";
    EXPECT_EQ(IndexFile::serialize(map).substr(0, prefix.size()), prefix);
}

TEST(IndexFileRead, VerifiesWhatDiffersOnlyInForm) {
    // Pretty-printed, escapes in upper case, an escaped slash, raw non-ASCII:
    // none of it changes the value, so the hash still matches.
    const std::vector<std::string> same = {
        document(ONE_IDX, ONE_HASH),
        "{\n  \"v\": 2,\n  \"idx\": {\n    \"a.txt\": {\n      \"mod\": 1700000000123,\n"
        "      \"a\": \"md5\",\n      \"h\": \"d41d8cd98f00b204e9800998ecf8427e\"\n    }\n"
        "  },\n  \"idx_hash\": \"a667362b96a2629bf3e253c273f3c752\"\n}\n",
        R"({"idx_hash":"a667362b96a2629bf3e253c273f3c752","idx":{"a.txt":{"mod":1700000000123,"a":"md5","h":"d41d8cd98f00b204e9800998ecf8427e"}}})",
        R"({"v":7,"idx":{"a.txt":{"mod":1700000000123,"a":"md\u0035","h":"d41d8cd98f00b204e9800998ecf8427e"}},"idx_hash":"a667362b96a2629bf3e253c273f3c752"})",
    };
    // Each spelling must be read in the current layout, be intact, and hold the one entry.
    for (const std::string& bytes : same) {
        const IndexFile f = parse(bytes);
        EXPECT_EQ(f.layout, IndexLayout::CURRENT);
        EXPECT_TRUE(f.intact) << bytes;
        EXPECT_EQ(f.entries.size(), 1u);
    }
    const std::string names =
        R"({"\u00E9":{"mod":-1500,"a":"sha512","h":"ab"},"\uDCE9":{"mod":0,"a":"blake3","h":"cd"},)"
        R"("a\"b":{"mod":1,"a":"md5","h":"ef"},"a\\b":{"mod":2,"a":"md5","h":"01"},)"
        R"("a\u0009b":{"mod":3,"a":"md5","h":"23"},"😀":{"mod":4,"a":"md5","h":"45"},)"
        R"("\u007F\u0001é":{"mod":5,"a":"md5","h":"67"}})";
    EXPECT_TRUE(parse(document(names, "04c1af9983600e973e10791856e20204")).intact);
}

// The "idx" texts of files written by other means, in every form that
// differs from the compact one, and entries kept as read.
const std::vector<std::string> ODD_IDX = {
    " { \"a\" :\t{ \"mod\" :\r\n1 , \"a\" : \"md5\" , \"h\" : \"aa\" } }\n",
    R"({"a\/b":{"a":"bl\u0061ke3"},"\u0041":{"h":"\u00e9\u00E9"},"\uD800":{"h":"\udc00x"}})",
    "{\"\xF0\x9F\x98\x80 caf\xC3\xA9\":{\"mod\":1},\"del\x7F\":{\"a\":\"md5\x7F\"}}",
    R"({"a":{"mod":1,"mod":2,"x":[1, 2 ,{"y" : null}]},"a":{"mod":3},"\ud83d\ude00":{}})",
    R"({"f":{"mod":1.50e3},"m":{"mod":-0},"b":{"mod":123456789012345678901234567890},)"
    R"("e":{"mod":1E+2},"n":{"mod":-9223372036854775808},"z":{"mod":0,"h":"\"\\\b\f\n\r\t"}})",
    R"({"s":"text","n":7,"a":[ ],"o":{ },"t":true,"f":false,"z":null})",
    "{ }",
};

// For each odd form, the hash of the writer's compact rendering always verifies. The hash of the
// raw text verifies only when that text already is the compact rendering; "{ }" fails, for
// example, because its compact form is "{}".
TEST(IndexFileRead, HashCoversTheCompactFormWhateverTheFileLooksLike) {
    for (const std::string& idx : ODD_IDX) {
        // The reference form: parsed, then written again by the same JSON writer that produces
        // index files.
        const std::string compact = JsonWriter::write(JsonReader::parse(idx));
        EXPECT_TRUE(parse(document(idx, hashtext(compact))).intact) << idx;
        // Numbers and canonical escapes stand as written; anything else does not.
        EXPECT_EQ(parse(document(idx, hashtext(idx))).intact, compact == idx) << idx;
    }
}

// Each damaged copy still yields both entries in the current layout, but it must not be reported
// as intact.
TEST(IndexFileRead, DamageIsNoticedAndEntriesAreReadAllTheSame) {
    const std::string ab = R"({"a":{"mod":1,"a":"md5","h":"aa"},"b":{"mod":2,"a":"md5","h":"bb"}})";
    // The idx_hash that fits ab exactly as written; the assertion below checks this before any
    // case relies on it.
    const std::string ab_hash = "7cad6858cda1cc06272e64ec4bbe897e";
    ASSERT_TRUE(parse(document(ab, ab_hash)).intact);
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Swapping entries or members changes the compact text, so the hash no longer fits. The
    // upper-case hash fails as well, which shows that hash texts are compared case-sensitively.
    const std::vector<Case> damaged = {
        {"entries swapped",
         document(R"({"b":{"mod":2,"a":"md5","h":"bb"},"a":{"mod":1,"a":"md5","h":"aa"}})",
                  ab_hash)},
        {"member moved",
         document(R"({"a":{"a":"md5","mod":1,"h":"aa"},"b":{"mod":2,"a":"md5","h":"bb"}})",
                  ab_hash)},
        {"digit changed",
         document(R"({"a":{"mod":1,"a":"md5","h":"ab"},"b":{"mod":2,"a":"md5","h":"bb"}})",
                  ab_hash)},
        {"fraction",
         document(R"({"a":{"mod":1.0,"a":"md5","h":"aa"},"b":{"mod":2,"a":"md5","h":"bb"}})",
                  ab_hash)},
        {"uppercase hash", document(ab, "7CAD6858CDA1CC06272E64EC4BBE897E")},
        {"no hash", R"({"v":2,"idx":)" + ab + "}"},
        {"hash not text", R"({"v":2,"idx":)" + ab + R"(,"idx_hash":null})"},
    };
    // Damage is a verdict, not an error: parse returns normally and keeps every entry.
    for (const Case& c : damaged) {
        const IndexFile f = parse(c.bytes);
        EXPECT_EQ(f.layout, IndexLayout::CURRENT) << c.what;
        EXPECT_FALSE(f.intact) << c.what;
        EXPECT_EQ(f.entries.size(), 2u) << c.what;
    }
    // The hash covers the numbers as written: 1.0 and -0 are not 1 and 0.
    EXPECT_TRUE(parse(document(R"({"x":{"mod":1.0,"a":"md5","h":"aa"}})",
                               "f55131ebff89e159fe9217e744b25518"))
                    .intact);
    EXPECT_FALSE(parse(document(R"({"x":{"mod":1.0,"a":"md5","h":"aa"}})",
                                "c8971efdf99b2d1de3ca5be1ade023e4"))
                     .intact);
    EXPECT_TRUE(parse(document(R"({"x":{"mod":-0,"a":"md5","h":"aa"}})",
                               "ce056a0388314430f270140da67755da"))
                    .intact);
    EXPECT_FALSE(parse(document(R"({"x":{"mod":-0,"a":"md5","h":"aa"}})",
                                "37aea6e99b96889f36c88f11b0a2ea87"))
                     .intact);
}

// No idx_hash, so the file is read but is not intact. "b" appears twice, "a" uses the older md5
// form, and "c" is an array.
TEST(IndexFileRead, EntriesKeepFileOrderAndWhatTheFileGave) {
    const IndexFile f = parse(
        R"({"idx":{"b":{"mod":"x","a":7,"h":"hh","extra":1},"a":{"mod":1,"md5":"mm"},"c":[1],"b":{"mod":9}}})");
    std::vector<std::string> names;
    for (const auto& item : f.entries) names.emplace_back(item.first);
    // A repeated name replaces the values and keeps the earlier place.
    EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "c"}));
    // The second "b" replaces the whole entry, not single members: only mod 9 is left, and a, h
    // and md5 are empty. Brace order is mod, a, h, md5.
    EXPECT_EQ(*f.entries.find("b"), (IndexEntry{JsonValue(9), {}, {}, {}}));
    const IndexEntry& older = *f.entries.find("a");
    EXPECT_TRUE(older.has_md5());
    // The older form is kept as read: md5 is present and "a" is absent until to_current_form runs.
    EXPECT_EQ(older.a(), std::nullopt);
    // An entry that is not an object has no members.
    EXPECT_EQ(*f.entries.find("c"), IndexEntry{});
    EXPECT_FALSE(f.intact);
}

TEST(IndexFileRead, KeysThatNoFileNameGivesAreLeftOut) {
    // \ud800 is no byte; \udcc3\udca9 are the bytes of é, whose key is \u00e9.
    const IndexFile f =
        parse(R"({"idx":{"\ud800":{"mod":1},"\udcc3\udca9":{"mod":2},"\u00e9":{"mod":3}}})");
    ASSERT_EQ(f.entries.size(), 1u);
    EXPECT_EQ(f.entries.find("\xC3\xA9")->mod(), JsonValue(3));
}

// data holds a JSON array encoded as one string, which marks the first layout. When "data" is
// present it wins over "idx": the second case reads one entry from data and ignores b.
TEST(IndexFileRead, TellsTheLayoutsApart) {
    const std::string data = R"("[{\"name\":\"a\",\"mod\":5,\"md5\":\"aa\"}]")";
    struct Case {
        std::string bytes;
        IndexLayout layout;
        std::size_t entries;
    };
    const std::vector<Case> cases = {
        {R"({"data":)" + data + "}", IndexLayout::FIRST, 1},
        {R"({"idx":{"b":{}},"data":)" + data + R"(,"idx_hash":"x"})", IndexLayout::FIRST, 1},
        {R"({"idx":{"b":{}}})", IndexLayout::CURRENT, 1},
        {R"({"v":2})", IndexLayout::NONE, 0},
        {R"({})", IndexLayout::NONE, 0},
        {R"({"v":"two","other":[],"x":{"idx":{}}})", IndexLayout::NONE, 0},
        // An integrity hash without "idx": the entries were lost.
        {R"({"v":2,"idy":{"b":{}},"idx_hash":"x"})", IndexLayout::CURRENT, 0},
        {R"({"idx_hash":null})", IndexLayout::CURRENT, 0},
        // Where a member repeats, the last one counts.
        {R"({"idx":[],"idx":{"b":{},"c":{}}})", IndexLayout::CURRENT, 2},
        {R"({"idx":{"b":{}},"idx":{}})", IndexLayout::CURRENT, 0},
    };
    for (const Case& c : cases) {
        // Only the current layout is hash-checked, so the other layouts come back intact by
        // default.
        const IndexFile f = parse(c.bytes);
        EXPECT_EQ(f.layout, c.layout) << c.bytes;
        EXPECT_EQ(f.entries.size(), c.entries) << c.bytes;
        // Only the current layout is checked, and none of these verifies.
        EXPECT_EQ(f.intact, c.layout != IndexLayout::CURRENT) << c.bytes;
    }
}

// "b" appears first and last: it keeps its first place but takes the last values (mod 4, b4). The
// extra "x" member is dropped, and mod 2.5 stays a number spelled "2.5".
TEST(IndexFileRead, FirstLayout) {
    // Inner escapes are doubled in the outer text: \\u00e9 is é, \\udce9 the byte 0xE9.
    const IndexFile f = parse(R"({"data":"[{\"name\":\"b\",\"mod\":1,\"md5\":\"b1\",\"x\":0},)"
                              R"({\"name\":\"\\u00e9\",\"mod\":2.5,\"md5\":\"e2\"},)"
                              R"({\"name\":\"\\udce9\",\"mod\":3,\"md5\":\"e3\"},)"
                              R"({\"name\":\"b\",\"mod\":4,\"md5\":\"b4\"}]"})");
    EXPECT_EQ(f.layout, IndexLayout::FIRST);
    EXPECT_TRUE(f.intact);
    std::vector<std::string> names;
    for (const auto& item : f.entries) names.emplace_back(item.first);
    EXPECT_EQ(names, (std::vector<std::string>{"b", "\xC3\xA9", "\xE9"}));
    EXPECT_EQ(*f.entries.find("b"), IndexEntry::computed(4, "md5", "b4"));
    EXPECT_EQ(*f.entries.find("\xC3\xA9"),
              (IndexEntry{JsonValue::number("2.5"), JsonValue("md5"), JsonValue("e2"), {}}));
    // Written in the current layout, the entries keep order and values.
    const IndexFile again = parse(IndexFile::serialize(f.entries));
    EXPECT_TRUE(again.intact);
    EXPECT_EQ(again.entries, f.entries);
}

// Elements are counted from 1, and JSON errors inside "data" give positions within the inner text.
// For example, in "[{" the end of text is reached at column 3.
TEST(IndexFileRead, MalformedFirstLayoutFails) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"data":[]})", R"("data" is not text)"},
        {R"({"data":"{}"})", R"("data" does not hold an array)"},
        {R"({"data":"[1]"})", R"(element 1 of "data" is not an object)"},
        {R"({"data":"[{\"name\":\"a\",\"mod\":1,\"md5\":\"x\"},{\"mod\":1,\"md5\":\"x\"}]"})",
         R"(element 2 of "data" has no "name")"},
        {R"({"data":"[{\"name\":\"a\",\"md5\":\"x\"}]"})", R"(element 1 of "data" has no "mod")"},
        {R"({"data":"[{\"name\":\"a\",\"mod\":1}]"})", R"(element 1 of "data" has no "md5")"},
        {R"({"data":"[{\"name\":5,\"mod\":1,\"md5\":\"x\"}]"})",
         R"(element 1 of "data": "name" is not text)"},
        {R"({"data":"[{"})",
         R"("data": invalid JSON at line 1, column 3: expected a member name in quotes, found the end of the text)"},
        {R"({"data":""})",
         R"("data": invalid JSON at line 1, column 1: expected a value, found the end of the text)"},
    };
    for (const auto& [bytes, message] : cases) {
        EXPECT_EQ(error_of(bytes), "index 'docs/.dorvex': " + message);
    }
}

// Each non-index input must throw Error with a message that starts with the path.
TEST(IndexFileRead, FailsCleanlyOnWhatIsNoIndex) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "invalid JSON at line 1, column 1: expected a value, found the end of the text"},
        {" \n\t", "invalid JSON at line 2, column 2: expected a value, found the end of the text"},
        {"\xEF\xBB\xBF{}", "text begins with a byte-order mark"},
        {"{\"idx\":{\"caf\xE9\":{}}}",
         "invalid UTF-8 at line 1, column 13: byte 0xe9 is not part of a well-formed character"},
        {R"({"v":2,"idx":{"a":{"mod":1)",
         "invalid JSON at line 1, column 27: expected ',' or '}' after an object member, found the "
         "end of the text"},
        {"{}\n{}", "invalid JSON at line 2, column 1: unexpected '{' after the value"},
        {"[]", "the top-level value is not an object"},
        {"\"idx\"", "the top-level value is not an object"},
        {R"({"idx":[]})", R"("idx" is not an object)"},
        {R"({"idx":null,"idx_hash":"x"})", R"("idx" is not an object)"},
        {R"({"idx":{"a":{}},"idx":7})", R"("idx" is not an object)"},
    };
    for (const auto& [bytes, message] : cases) {
        EXPECT_EQ(error_of(bytes), "index 'docs/.dorvex': " + message);
    }
    // Very deep nesting, at top level or inside idx, must end in an Error, not a crash or a hang.
    EXPECT_THROW(parse(std::string(100000, '{')), Error);
    EXPECT_THROW(parse("{\"idx\":" + std::string(600, '[')), Error);
}

// Adds nothing to the fixture; tests use its tmp directory and at() to open files relative to it.
class IndexFileDisk : public test::OpenTempDirTest {};

TEST_F(IndexFileDisk, ReadsTheWholeFile) {
    test::write_file(tmp / ".dorvex", document(ONE_IDX, ONE_HASH));
    const IndexFile f = IndexFile::read(at(".dorvex"));
    EXPECT_TRUE(f.intact);
    EXPECT_EQ(f.entries.find("a.txt")->mod(), JsonValue(1700000000123));
}

// A large index is written and read in pieces: the same bytes, and the same
// entries, verdict and errors as from its whole text.
TEST_F(IndexFileDisk, LargeFileIsWrittenAndReadAsItsWholeText) {
    // 5000 entries. Every seventh name (i divisible by 7) ends in the lone byte 0xE9, every third
    // uses sha512, and every fifth has the digest "ab".
    IndexMap map;
    for (int i = 0; i < 5000; ++i)
        map.set("f\xC3\xA9" + std::to_string(i) + (i % 7 ? "" : "\xE9"),
                IndexEntry::computed(i, i % 3 ? "blake3" : "sha512", i % 5 ? "odd" : "ab"));
    const std::string bytes = IndexFile::serialize(map);
    ASSERT_GT(bytes.size(), 200000u);
    const std::string path = tmp / ".dorvex";
    // Runs one reader and gives "intact", "damaged" or the error message. Whenever reading
    // succeeds it also expects the entries to equal map.
    const auto outcome = [&](auto read) {
        try {
            const IndexFile f = read();
            EXPECT_EQ(f.entries, map);
            return std::string(f.intact ? "intact" : "damaged");
        } catch (const Error& e) {
            return std::string(e.what());
        }
    };
    // One byte in the middle of the document becomes 0x01.
    const std::string damaged_digit = std::string(bytes).replace(bytes.size() / 2, 1, "\x01");
    // Four contents: the document as written; its last 40 bytes replaced by a short tail; the
    // document with a middle byte changed; and the document ending in a truncated UTF-8 sequence.
    // Reading each from a file in pieces must give the same verdict or message as parsing it
    // whole.
    for (const std::string& content : {bytes, bytes.substr(0, bytes.size() - 40) + "0\"}",
                                       damaged_digit, bytes.substr(0, bytes.size() - 3) + "\xC3"}) {
        test::write_file(path, content);
        EXPECT_EQ(outcome([&] { return IndexFile::read(at(".dorvex")); }),
                  outcome([&] { return IndexFile::parse(content, path); }));
    }
    // Written in pieces, the file holds the bytes of the whole document.
    IndexFile::write(at(".dorvex"), map);
    EXPECT_EQ(test::read_file(path), bytes);
    EXPECT_EQ(outcome([&] { return IndexFile::read(at(".dorvex")); }), "intact");
}

// Read in pieces, the odd forms are judged as from the whole text, also
// where white space and escapes cross the end of a piece.
TEST_F(IndexFileDisk, HashOfAnOddFormIsJudgedAsFromTheWholeText) {
    std::string idx = "{";
    for (int i = 0; i < 3000; ++i)
        idx += (i ? " ,\n  \"k" : "\"k") + std::to_string(i) +
               "\xC3\xA9\\u00e9\" : " + ODD_IDX[i % (ODD_IDX.size() - 1)];
    idx += "\n}";
    const std::string compact = JsonWriter::write(JsonReader::parse(idx));
    const std::string path = tmp / ".dorvex";
    // Two hashes: the compact one must verify and the raw-text one must not, since the spacing
    // makes idx differ from its compact form.
    for (const std::string& hash : {hashtext(compact), hashtext(idx)}) {
        const std::string bytes = document(idx, hash);
        ASSERT_GT(bytes.size(), 300000u);
        test::write_file(path, bytes);
        const IndexFile whole = parse(bytes);
        const IndexFile pieces = IndexFile::read(at(".dorvex"));
        EXPECT_EQ(pieces.intact, hash == hashtext(compact));
        EXPECT_EQ(pieces.intact, whole.intact);
        EXPECT_EQ(pieces.entries, whole.entries);
        EXPECT_EQ(pieces.entries.size(), 3000u);
    }
}

// Entries in the form the system writes are read by a shortcut. Each entry
// below stands between two such entries and must give what the general walk
// gives (white space after each ':' sends every entry that way), whole and
// read from a file in pieces, and verify against the hash of its compact form.
TEST_F(IndexFileDisk, EntriesInTheUsualFormReadAsTheGeneralWalkReadsThem) {
    // Digest lengths fit BLAKE3, MD5 and SHA-512, so these entries qualify for the compact form
    // unless a case changes them.
    const std::string b3(64, 'b'), md5(32, 'd'), sha(128, '5');
    // Each '~' after a colon is removed in the compact form and becomes a blank in the spaced
    // form.
    const auto entry = [](const std::string& mod, const std::string& a, const std::string& h) {
        return "{\"mod\":~" + mod + ",\"a\":~\"" + a + "\",\"h\":~\"" + h + "\"}";
    };
    // A name (as it stands between quotes) and its entry; '~' marks where
    // the spaced form has a blank.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.txt", entry("1700000000123", "blake3", b3)},
        {"m", entry("1", "md5", md5)},
        {"s", entry("-1700000000123", "sha512", sha)},
        {"zero", entry("0", "md5", md5)},
        {"minus zero", entry("-0", "md5", md5)},
        {"18 digits", entry("999999999999999999", "md5", md5)},
        {"19 digits", entry("1234567890123456789", "md5", md5)},
        {"21 digits", entry("123456789012345678901", "md5", md5)},
        {"fraction", entry("1.5", "md5", md5)},
        {"exponent", entry("1e3", "md5", md5)},
        {"unknown", entry("1", "sha1", md5)},
        {"capitals", entry("1", "md5", std::string(32, 'D'))},
        {"short", entry("1", "blake3", md5)},
        {"not hex", entry("1", "md5", std::string(32, 'g'))},
        {"", entry("1", "md5", md5)},
        {"quote\\\"slash/", entry("1", "md5", md5)},
        {"escaped \\u00e9", entry("1", "md5", md5)},
        {"raw \xC3\xA9", entry("1", "md5", md5)},
        {"raw \x7F", entry("1", "md5", md5)},
        {"lone \\udce9", entry("1", "md5", md5)},
        {"a", "{\"mod\":~1,\"md5\":~\"" + md5 + "\"}"},
        {"order", "{\"a\":~\"md5\",\"mod\":~1,\"h\":~\"" + md5 + "\"}"},
        {"more", "{\"mod\":~1,\"a\":~\"md5\",\"h\":~\"" + md5 + "\",\"x\":~1}"},
        {"few", "{\"mod\":~1,\"a\":~\"md5\"}"},
        {"a.txt", entry("2", "md5", md5)},  // again: replaces the first
    };
    // Returns the compact idx and a spaced document whose hash covers the writer's rendering of
    // the compact text, so both forms should verify against the same value.
    const auto forms = [](const std::string& idx) {
        std::string compact = idx, spaced = idx;
        std::erase(compact, '~');
        std::replace(spaced.begin(), spaced.end(), '~', ' ');
        return std::pair{compact,
                         document(spaced, hashtext(JsonWriter::write(JsonReader::parse(compact))))};
    };
    // The suffix is added to the name so that the large test below can make every name distinct.
    const auto member = [&](std::size_t k, const std::string& suffix) {
        return "\"" + cases[k].first + suffix + "\":~" + cases[k].second;
    };
    // Starts at 1 so that case 0 and case 1 surround case k. The last case repeats "a.txt" and
    // replaces the first member in place.
    for (std::size_t k = 1; k < cases.size(); ++k) {
        const auto [compact, spaced] =
            forms("{" + member(0, "") + "," + member(k, "") + "," + member(1, "") + "}");
        const IndexFile usual =
            parse(document(compact, hashtext(JsonWriter::write(JsonReader::parse(compact)))));
        const IndexFile general = parse(spaced);
        EXPECT_TRUE(usual.intact) << compact;
        EXPECT_TRUE(general.intact) << compact;
        EXPECT_EQ(usual.entries, general.entries) << compact;
    }
    // Many entries read in pieces: the shortcut also meets the ends of pieces.
    std::string idx = "{";
    // i%3==1 picks case 0, i%3==2 picks case 1, and i%3==0 picks case (i/3) mod the case count.
    // For example, i=0, 3 and 6 give cases 0, 1 and 2. The decimal suffix makes all 6000 names
    // distinct.
    for (std::size_t i = 0; i < 6000; ++i)
        idx += (i ? "," : "") + member(i % 3 ? i % 3 - 1 : i / 3 % cases.size(), std::to_string(i));
    const auto [compact, spaced] = forms(idx + "}");
    const std::string path = tmp / ".dorvex";
    test::write_file(path,
                     document(compact, hashtext(JsonWriter::write(JsonReader::parse(compact)))));
    ASSERT_GT(compact.size(), 300000u);
    const IndexFile usual = IndexFile::read(at(".dorvex"));
    const IndexFile general = parse(spaced);
    EXPECT_TRUE(usual.intact);
    EXPECT_TRUE(general.intact);
    EXPECT_EQ(usual.entries.size(), 6000u);
    EXPECT_EQ(usual.entries, general.entries);
}

// A missing file and a failing read both throw SystemError; malformed content throws Error with
// the index path and "invalid JSON" at the start of the message.
TEST_F(IndexFileDisk, UnreadableFileFailsWithTheSystemsReason) {
    EXPECT_THROW(IndexFile::read(at("missing")), SystemError);
    // Reading /proc/self/mem at offset 0 fails with EIO, even as root.
    ASSERT_EQ(::symlink("/proc/self/mem", (tmp / ".dorvex").c_str()), 0);
    try {
        IndexFile::read(at(".dorvex"));
        FAIL() << "read succeeded";
    } catch (const SystemError& e) {
        EXPECT_EQ(e.what(), "read '" + (tmp / ".dorvex") + "': Input/output error");
    }
    test::write_file(tmp / "bad", "{\"idx\":");
    try {
        IndexFile::read(at("bad"));
        FAIL() << "read succeeded";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("index '" + (tmp / "bad") + "': invalid JSON", 0), 0u)
            << e.what();
    }
}

// The size limit stops a device planted as the index, never a regular file:
// an index the program wrote always reads back, however large.
TEST_F(IndexFileDisk, OnlyWhatIsNoRegularFileMeetsTheSizeLimit) {
    IndexMap map;
    for (int i = 0; i < 50; ++i)
        map.set("f" + std::to_string(i), IndexEntry::computed(i, "md5", "ab"));
    const std::string path = tmp / ".dorvex";
    IndexFile::write(at(".dorvex"), map);
    ASSERT_GT(test::read_file(path).size(), 1000u);
    // The limit is 1000 bytes and the file is larger, yet as a regular file it is read in full.
    const IndexFile f = IndexFile::read(at(".dorvex"), 1000);
    EXPECT_TRUE(f.intact);
    EXPECT_EQ(f.entries, map);

    const std::string zero = tmp / "zero";
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    try {
        // A device over the limit fails; the read error is nested inside the index error, and both
        // name the link's path.
        IndexFile::read(at("zero"), 1000);
        FAIL() << "read succeeded";
    } catch (const Error& e) {
        EXPECT_EQ(e.what(), "index '" + zero + "': read '" + zero + "': larger than 1000 bytes");
    }
}

// With repeated members the last idx and the last idx_hash count. In the first document the last
// idx is {} and the last hash is the one the writer gives an empty index, so it verifies; in the
// second the last hash is "x".
TEST(IndexFileRead, LastIdxHashCountsAndCoversTheLastIdx) {
    EXPECT_TRUE(
        parse(
            R"({"idx_hash":"x","idx":{"q":1},"idx":{},"idx_hash":"99914b932bd37a50b983c5e7c90ae93b"})")
            .intact);
    EXPECT_FALSE(
        parse(R"({"idx":{},"idx_hash":"99914b932bd37a50b983c5e7c90ae93b","idx_hash":"x"})").intact);
}

TEST(IndexNames, AnyByteStringComesBackExactly) {
    // A fixed seed makes every run draw the same names.
    std::mt19937 rng(20240611);
    // Bytes drawn so that valid sequences, broken ones and ASCII all occur.
    const std::vector<std::string> pieces = {"a",
                                             "\"",
                                             "\\",
                                             "\t",
                                             "\x7F",
                                             "\x01",
                                             "\xC3\xA9",
                                             "\xE9",
                                             "\xED\xA0\x80",
                                             "\xED\x9F\xBF",
                                             "\xF0\x9F\x98\x80",
                                             "\xF4\x90\x80\x80",
                                             "\xC0\xAF",
                                             "\xE2\x82",
                                             "\x80",
                                             "\xFF",
                                             "\xEF\xBF\xBF"};
    IndexMap map;
    for (int round = 0; round < 2000; ++round) {
        std::string name;
        // Each name has 1 to 8 parts; one part in three is a random byte from 1 to 255 (never
        // zero), the rest come from pieces.
        const int n = 1 + static_cast<int>(rng() % 8);
        for (int k = 0; k < n; ++k) {
            if (rng() % 3 == 0)
                name.push_back(static_cast<char>(1 + rng() % 255));
            else
                name += pieces[rng() % pieces.size()];
        }
        // Each name must survive the byte-to-key mapping, and the key must survive being written
        // and read as a JSON string.
        const std::string key = name_to_wtf8(name);
        ASSERT_EQ(wtf8_to_name(key), name);
        std::string json;
        JsonWriter::write_string(key, json);
        ASSERT_EQ(JsonReader::parse(json).as_string(), key) << json;
        // Names may repeat across rounds; set then replaces the entry, so the map holds each name
        // once.
        map.set(name, IndexEntry::computed(round, "md5", "h"));
    }
    // Larger than the 64 KiB pieces in which reading hashes the entries.
    const std::string bytes = IndexFile::serialize(map);
    ASSERT_GT(bytes.size(), 100000u);
    const IndexFile f = parse(bytes);
    EXPECT_TRUE(f.intact);
    EXPECT_EQ(f.entries, map);
}

// The reference returned by set must stay valid while 1000 more entries are added. Replacing "x"
// keeps its first place, and the size is x, y and n0 to n999, which makes 1002.
TEST(IndexMapTest, KeepsOrderReplacesInPlaceAndCopies) {
    IndexMap map;
    IndexEntry& first = map.set("x", IndexEntry::listed("md5"));
    map.set("y", IndexEntry::listed("md5"));
    for (int i = 0; i < 1000; ++i) map.set("n" + std::to_string(i), IndexEntry{});
    EXPECT_EQ(&first, map.find("x"));  // entries never move
    map.set("x", IndexEntry::computed(1, "md5", "h"));
    EXPECT_EQ(map.begin()->first, "x");
    EXPECT_EQ(map.begin()->second, IndexEntry::computed(1, "md5", "h"));
    EXPECT_EQ(map.size(), 1002u);
    IndexMap copy = map;
    // The copy is independent: changing y in map leaves the copy's listed entry in place.
    map.set("y", IndexEntry{});
    EXPECT_NE(copy, map);
    EXPECT_EQ(*copy.find("y"), IndexEntry::listed("md5"));
    copy = map;
    EXPECT_EQ(copy, map);
    IndexMap moved = std::move(copy);
    EXPECT_EQ(*moved.find("n999"), IndexEntry{});
    EXPECT_EQ(moved.find("z"), nullptr);
}

TEST(IndexEntryTest, OlderFormAndComparisons) {
    // Brace order is mod, a, h, md5. to_current_form takes the md5 member over a and h, which
    // gives md5 and m5 regardless of the sha512 and zz given here.
    IndexEntry older{JsonValue(5), JsonValue("sha512"), JsonValue("zz"), JsonValue("m5")};
    older.to_current_form();
    EXPECT_EQ(older, IndexEntry::computed(5, "md5", "m5"));
    // Without a mod the older form cannot be turned into the current one, and an Error is thrown.
    IndexEntry no_mod{{}, {}, {}, JsonValue("m5")};
    EXPECT_THROW(no_mod.to_current_form(), Error);

    const IndexEntry now = IndexEntry::computed(5, "md5", "m5");
    EXPECT_TRUE(now.same_h(older));
    EXPECT_TRUE(now.same_mod(older));
    EXPECT_EQ(*now.a_text(), "md5");
    // mod 5.0 is a number but not the integer 5, a is not text and h is an array, so neither
    // comparison matches and a_text is null.
    const IndexEntry as_read{
        JsonValue::number("5.0"), JsonValue(1), JsonValue(JsonValue::Array{}), {}};
    EXPECT_FALSE(now.same_mod(as_read));
    EXPECT_FALSE(now.same_h(as_read));
    EXPECT_EQ(as_read.a_text(), nullptr);
    // A listed entry has no digest, so it never counts as the same digest as a computed one.
    EXPECT_FALSE(now.same_h(IndexEntry::listed("md5")));
}

}  // namespace
}  // namespace dorvex
