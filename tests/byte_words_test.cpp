// The eight-byte tests against the byte-at-a-time ones they stand for, and
// reading lowercase hex eight digits at a time.
#include "platform/byte_words.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/hex.h"

namespace dorvex {
namespace {

namespace w = byte_words;

// The first of the eight bytes at p for which `is` holds, or 8.
template <class Is>
std::size_t first_scalar(const unsigned char* p, Is is) {
    std::size_t k = 0;
    while (k < 8 && !is(p[k])) ++k;
    return k;
}

std::size_t first_of(std::uint64_t mask) {
    return mask == 0 ? 8 : w::first(mask);
}

TEST(ByteWords, EachTestFindsTheFirstByteItStandsFor) {
    // Every byte value at every place, among bytes drawn to make borrows
    // and carries from the other places likely.
    std::mt19937 rng(7);
    const unsigned char around[] = {0x00, 0x01, 0x1F, 0x20, 0x21, 0x22,
                                    0x5C, 0x7E, 0x7F, 0x80, 0xFF};
    for (int round = 0; round < 40; ++round) {
        for (unsigned value = 0; value < 256; ++value) {
            for (std::size_t at = 0; at < 8; ++at) {
                unsigned char bytes[8];
                for (unsigned char& b : bytes) b = around[rng() % sizeof around];
                bytes[at] = static_cast<unsigned char>(value);
                const std::uint64_t x = w::load(reinterpret_cast<const char*>(bytes));
                EXPECT_EQ(first_of(w::high(x)),
                          first_scalar(bytes, [](unsigned b) { return b >= 0x80; }));
                EXPECT_EQ(first_of(w::equal(x, '"')),
                          first_scalar(bytes, [](unsigned b) { return b == '"'; }));
                EXPECT_EQ(first_of(w::below(x, 0x20)),
                          first_scalar(bytes, [](unsigned b) { return b < 0x20; }));
                EXPECT_EQ(first_of(w::below(x, 0x80)),
                          first_scalar(bytes, [](unsigned b) { return b < 0x80; }));
                EXPECT_EQ(first_of(w::from_del(x)),
                          first_scalar(bytes, [](unsigned b) { return b >= 0x7F; }));
            }
        }
    }
}

std::size_t first_in_block(w::Block::Mask mask) {
    return mask == 0 ? w::Block::SIZE : w::Block::first(mask);
}

TEST(ByteWords, BlockTestsFindTheFirstByteTheyStandFor) {
    std::mt19937 rng(11);
    const unsigned char around[] = {0x00, 0x1F, 0x20, 0x22, 0x5C, 0x7E, 0x7F, 0x80, 0xFF};
    constexpr std::size_t N = w::Block::SIZE;
    for (int round = 0; round < 10; ++round) {
        for (unsigned value = 0; value < 256; ++value) {
            for (std::size_t at = 0; at < N; ++at) {
                unsigned char bytes[N];
                for (unsigned char& b : bytes) b = around[rng() % sizeof around];
                bytes[at] = static_cast<unsigned char>(value);
                const w::Block block(reinterpret_cast<const char*>(bytes));
                const auto scalar = [&](auto is) {
                    std::size_t k = 0;
                    while (k < N && !is(bytes[k])) ++k;
                    return k;
                };
                EXPECT_EQ(first_in_block(block.high()),
                          scalar([](unsigned b) { return b >= 0x80; }));
                EXPECT_EQ(first_in_block(block.equal('\\')),
                          scalar([](unsigned b) { return b == '\\'; }));
                EXPECT_EQ(first_in_block(block.below(0x20)),
                          scalar([](unsigned b) { return b < 0x20; }));
                EXPECT_EQ(first_in_block(block.below(1)),
                          scalar([](unsigned b) { return b == 0; }));
                EXPECT_EQ(first_in_block(block.from_del()),
                          scalar([](unsigned b) { return b >= 0x7F; }));
            }
        }
    }
}

TEST(Hex, ReadsLowercaseDigitsAndRefusesEverythingElse) {
    const std::string hex = "0123456789abcdeffedcba9876";
    unsigned char bytes[13];
    ASSERT_TRUE(from_lower_hex(hex.data(), 13, bytes));
    EXPECT_EQ(to_hex(bytes, 13), hex);
    // Thirteen bytes: a block of sixteen digits where there are blocks, a word
    // of eight and a tail of two. Any other byte at any place is refused.
    for (unsigned value = 0; value < 256; ++value) {
        const char c = static_cast<char>(value);
        const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        for (std::size_t at = 0; at < hex.size(); ++at) {
            std::string changed = hex;
            changed[at] = c;
            EXPECT_EQ(from_lower_hex(changed.data(), 13, bytes), digit) << at << " " << value;
            if (digit) {
                EXPECT_EQ(to_hex(bytes, 13), changed);
            }
        }
    }
}

}  // namespace
}  // namespace dorvex
