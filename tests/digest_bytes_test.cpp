// The digest value type: bytes inline up to 32, on the heap beyond, copied
// and moved as values (the address sanitizer build shows leaks and double
// frees), and read from lowercase hex only.
#include "platform/digest_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error.h"

namespace dorvex {
namespace {

// Builds a digest of size bytes counting up from first and wrapping past 255, so two starts give
// different contents at every size above 0.
DigestBytes of_size(std::size_t size, unsigned char first) {
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(first + i);
    return DigestBytes(bytes.data(), size);
}

TEST(DigestBytesTest, CopiesAndMovesOfEverySizeKeepTheBytes) {
    // The sizes straddle the inline limit, so each assignment crosses between inline and heap
    // storage in both directions.
    const std::vector<std::size_t> sizes = {0, 1, 16, 31, 32, 33, 64, DigestBytes::MAX_SIZE};
    for (const std::size_t from_size : sizes) {
        for (const std::size_t over_size : sizes) {
            SCOPED_TRACE(std::to_string(from_size) + " over " + std::to_string(over_size));
            const DigestBytes from = of_size(from_size, 7);
            const DigestBytes over = of_size(over_size, 200);
            DigestBytes copy = over;
            copy = from;
            EXPECT_EQ(copy, from);
            EXPECT_EQ(copy.hex(), from.hex());
            EXPECT_EQ(copy.hex().size(), 2 * from_size);
            DigestBytes source = from;
            DigestBytes moved = over;
            moved = std::move(source);
            EXPECT_EQ(moved, from);
            EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
            source = over;
            EXPECT_EQ(source, over);
            const DigestBytes constructed(std::move(source));
            EXPECT_EQ(constructed, over);
            // Only two empty digests compare equal, since the contents start at 7 and at 200.
            EXPECT_EQ(from == over, from_size == 0 && over_size == 0);
        }
    }
    DigestBytes self = of_size(64, 1);
    // Assigning a heap-stored digest to itself through *& must leave its bytes intact.
    self = *&self;
    EXPECT_EQ(self, of_size(64, 1));
    EXPECT_NE(of_size(64, 1), of_size(64, 2));
    // The leading bytes are the same but one digest has one more byte, so size takes part in
    // equality.
    EXPECT_NE(of_size(16, 1), of_size(17, 1));
    const std::vector<unsigned char> too_long(DigestBytes::MAX_SIZE + 1);
    EXPECT_THROW(DigestBytes(too_long.data(), too_long.size()), Error);
}

TEST(DigestBytesTest, ReadsOnlyLowercaseHexOfTheGivenLength) {
    const std::string md5 = "d41d8cd98f00b204e9800998ecf8427e";
    const DigestBytes d = DigestBytes::from_lower_hex(md5, 16);
    EXPECT_EQ(d.size(), 16u);
    EXPECT_EQ(d.hex(), md5);
    EXPECT_EQ(d.data()[0], 0xD4);
    std::string appended = "x";
    d.append_hex(appended);
    EXPECT_EQ(appended, "x" + md5);
    // Uppercase, too short, too long, a non-hex letter and a trailing space each yield an empty
    // digest rather than an exception.
    for (const std::string& bad : {std::string("D41D8CD98F00B204E9800998ECF8427E"), md5.substr(2),
                                   md5 + "00", md5.substr(0, 31) + "g", md5.substr(0, 31) + " "}) {
        EXPECT_TRUE(DigestBytes::from_lower_hex(bad, 16).empty()) << bad;
    }
    EXPECT_TRUE(DigestBytes::from_lower_hex("", 0).empty());
}

}  // namespace
}  // namespace dorvex
