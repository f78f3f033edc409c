// One index entry: which member shapes are held compact and which are kept as
// read, that either way the entry is written back as it was read, and what
// the comparisons the check relies on say about each shape.
#include "core/index_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/index_file.h"
#include "platform/error.h"
#include "platform/json_reader.h"

namespace dorvex {
namespace {

const std::string D = "d41d8cd98f00b204e9800998ecf8427e";  // an MD5 digest
const std::string D_UPPER = "D41D8CD98F00B204E9800998ECF8427E";
const std::string SHA512_HEX =
    "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
    "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e";

std::string written(const IndexEntry& entry) {
    std::string out;
    entry.write_json(out);
    return out;
}

// The entry as the index reader makes it from a file holding this entry
// object, alongside the entry made from the parsed value.
IndexEntry read_from_index(const std::string& object) {
    const IndexFile f = IndexFile::parse("{\"idx\":{\"f\":" + object + "}}", "t/.dorvex");
    return *f.entries.find("f");
}

IndexEntry read_from_value(const std::string& object) {
    return IndexEntry::from_json(JsonReader::parse(object));
}

struct Shape {
    std::string object;   // the entry object as read
    bool kept_as_read;    // false: every member compact
    std::string written;  // as written back ("" for the same text)
    bool same_h;          // against an entry computed with MD5 digest D
    bool same_mod;        // against an entry computed at time 5
};

TEST(IndexEntryShapes, HeldCompactOrAsReadWrittenBackAndCompared) {
    const std::string usual = R"({"mod":5,"a":"md5","h":")" + D + R"("})";
    const std::vector<Shape> shapes = {
        {usual, false, "", true, true},
        // Another order: the same values, written in the system's order.
        {R"({"a":"md5","h":")" + D + R"(","mod":5})", false, usual, true, true},
        {R"({"h":")" + D + R"(","a":"md5","mod":5})", false, usual, true, true},
        // Members of another name are dropped.
        {R"({"mod":5,"x":[1],"a":"md5","h":")" + D + R"("})", false, usual, true, true},
        {"{}", false, "", false, false},
        {R"({"a":"blake3"})", false, "", false, false},
        {R"({"mod":-1500,"a":"sha512","h":")" + SHA512_HEX + R"("})", false, "", false, false},
        // Digests that are no lowercase hex of the algorithm's length.
        {R"({"mod":5,"a":"md5","h":")" + D_UPPER + R"("})", true, "", false, true},
        {R"({"mod":5,"a":"md5","h":"d41d"})", true, "", false, true},
        {R"({"mod":5,"a":"blake3","h":")" + D + R"("})", true, "", true, true},
        {R"({"mod":5,"a":"sha1","h":")" + D + R"("})", true, "", true, true},
        {R"({"mod":5,"h":")" + D + R"("})", true, "", true, true},
        {R"({"mod":5,"a":1,"h":[]})", true, "", false, true},
        // Times that are no integer.
        {R"({"mod":5.0,"a":"md5","h":")" + D + R"("})", true, "", true, false},
        {R"({"mod":"5","a":"md5","h":")" + D + R"("})", true, "", true, false},
        {R"({"mod":null,"a":null,"h":null})", true, "", false, false},
        // The older form, with or without the current members beside it.
        {R"({"mod":5,"md5":")" + D + R"("})", true, "", false, true},
        {R"({"md5":")" + D + R"(","mod":5,"a":"md5","h":")" + D + R"("})", true,
         usual.substr(0, usual.size() - 1) + R"(,"md5":")" + D + R"("})", true, true},
        // A repeated member: the last one counts, and an algorithm named
        // later decides again how the digest is held.
        {R"({"mod":5,"a":"md5","h":")" + D + R"(","a":"sha1"})", true,
         R"({"mod":5,"a":"sha1","h":")" + D + R"("})", true, true},
        {R"({"mod":5,"a":"sha1","h":")" + D + R"(","a":"md5"})", false, usual, true, true},
        {R"({"mod":5,"a":"md5","h":"zz","h":")" + D + R"("})", false, usual, true, true},
        {R"({"mod":5.5,"mod":5,"a":"md5","h":")" + D + R"("})", false, usual, true, true},
        {R"({"mod":5,"a":"md5","h":")" + D + R"(","h":"zz"})", true,
         R"({"mod":5,"a":"md5","h":"zz"})", false, true},
    };
    const IndexEntry reference = IndexEntry::computed(5, "md5", D);
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.object);
        const IndexEntry entry = read_from_index(s.object);
        EXPECT_EQ(entry, read_from_value(s.object));
        EXPECT_EQ(entry.kept_as_read(), s.kept_as_read);
        const std::string bytes = written(entry);
        EXPECT_EQ(bytes, s.written.empty() ? s.object : s.written);
        EXPECT_EQ(entry.same_h(reference), s.same_h);
        EXPECT_EQ(reference.same_h(entry), s.same_h);
        EXPECT_EQ(entry.same_mod(reference), s.same_mod);
        EXPECT_EQ(reference.same_mod(entry), s.same_mod);
        // Read again, what was written is the same entry, held the same way.
        const IndexEntry again = read_from_index(bytes);
        EXPECT_EQ(again, entry);
        EXPECT_EQ(again.kept_as_read(), s.kept_as_read);
        EXPECT_EQ(entry == reference, bytes == usual);
    }
}

TEST(IndexEntryShapes, OlderFormTurnedIntoTheCurrentOne) {
    const struct {
        std::string object;
        std::string written;  // after to_current_form
        bool kept_as_read;
    } cases[] = {
        {R"({"mod":5,"md5":")" + D + R"("})", R"({"mod":5,"a":"md5","h":")" + D + R"("})", false},
        {R"({"mod":5,"a":"sha1","h":"x","md5":")" + D + R"("})",
         R"({"mod":5,"a":"md5","h":")" + D + R"("})", false},
        {R"({"mod":5,"md5":")" + D_UPPER + R"("})",
         R"({"mod":5,"a":"md5","h":")" + D_UPPER + R"("})", true},
        {R"({"mod":5.5,"md5":")" + D + R"("})", R"({"mod":5.5,"a":"md5","h":")" + D + R"("})",
         true},
        // Not the older form: left as it is.
        {R"({"mod":5,"a":"sha1","h":"x"})", R"({"mod":5,"a":"sha1","h":"x"})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.object);
        IndexEntry entry = read_from_index(c.object);
        entry.to_current_form();
        EXPECT_EQ(written(entry), c.written);
        EXPECT_EQ(entry.kept_as_read(), c.kept_as_read);
        EXPECT_FALSE(entry.has_md5());
        EXPECT_EQ(entry, read_from_index(c.written));
    }
    IndexEntry no_mod = read_from_index(R"({"a":"md5","md5":")" + D + R"("})");
    EXPECT_THROW(no_mod.to_current_form(), Error);
    EXPECT_TRUE(no_mod.has_md5());
}

TEST(IndexEntryShapes, TimesOfEveryShapeOrderAgainstAnInteger) {
    EXPECT_EQ(read_from_index(R"({"mod":5})").compare_mod(6), std::partial_ordering::less);
    EXPECT_EQ(read_from_index(R"({"mod":5.5})").compare_mod(5), std::partial_ordering::greater);
    EXPECT_EQ(read_from_index(R"({"mod":5e0})").compare_mod(5), std::partial_ordering::equivalent);
    EXPECT_TRUE(read_from_index(R"({"mod":5e0})").mod_is_number());
    EXPECT_EQ(read_from_index(R"({"mod":5e0})").mod_integer(), std::nullopt);
    EXPECT_FALSE(read_from_index(R"({"mod":"5"})").mod_is_number());
    EXPECT_THROW(read_from_index(R"({"mod":"5"})").compare_mod(5), Error);
    EXPECT_THROW(read_from_index("{}").compare_mod(5), Error);
}

// Copies and moves of entries whose digest lives inline, on the heap (SHA-512)
// or kept as read; under the address sanitizer this also shows leaks and
// double frees.
TEST(IndexEntryValue, CopiesAndMovesKeepTheValues) {
    const std::vector<IndexEntry> samples = {
        IndexEntry::computed(1, "md5", D),
        IndexEntry::computed(2, "sha512", SHA512_HEX),
        read_from_index(R"({"mod":3,"a":"sha1","h":")" + SHA512_HEX + R"("})"),
        IndexEntry::listed("blake3"),
        IndexEntry(),
    };
    for (const IndexEntry& from : samples) {
        for (const IndexEntry& over : samples) {
            IndexEntry copy = over;
            copy = from;
            EXPECT_EQ(copy, from);
            IndexEntry moved = over;
            IndexEntry source = from;
            moved = std::move(source);
            EXPECT_EQ(moved, from);
            source = over;  // a moved-from entry takes a new value
            EXPECT_EQ(source, over);
        }
        IndexEntry self = from;
        self = *&self;
        EXPECT_EQ(self, from);
        EXPECT_EQ(written(IndexEntry(IndexEntry(from))), written(from));
    }
    EXPECT_NE(samples[0], samples[1]);
    EXPECT_EQ(samples[1].h(), JsonValue(SHA512_HEX));
}

}  // namespace
}  // namespace dorvex
