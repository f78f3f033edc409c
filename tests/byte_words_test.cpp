// The eight-byte tests and each block type against the byte-at-a-time ones
// they stand for, find_first over each block type, and reading lowercase hex
// eight digits at a time.
#include "platform/byte_words.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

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

// Each block type against the byte-at-a-time tests; the portable word runs
// on every machine beside the wider blocks of this one.
template <class B>
class BlockTest : public testing::Test {};
#if defined(__SSE2__)
using BlockTypes = testing::Types<w::WordBlock, w::SseBlock>;
#else
using BlockTypes = testing::Types<w::WordBlock>;
#endif
TYPED_TEST_SUITE(BlockTest, BlockTypes);

TYPED_TEST(BlockTest, TestsFindTheFirstByteTheyStandFor) {
    using Block = TypeParam;
    std::mt19937 rng(11);
    const unsigned char around[] = {0x00, 0x1F, 0x20, 0x22, 0x5C, 0x7E, 0x7F, 0x80, 0xFF};
    constexpr std::size_t N = Block::SIZE;
    const auto first_in_block = [](typename Block::Mask mask) {
        return mask == 0 ? N : Block::first(mask);
    };
    for (int round = 0; round < 10; ++round) {
        for (unsigned value = 0; value < 256; ++value) {
            for (std::size_t at = 0; at < N; ++at) {
                unsigned char bytes[N];
                for (unsigned char& b : bytes) b = around[rng() % sizeof around];
                bytes[at] = static_cast<unsigned char>(value);
                const Block block(reinterpret_cast<const char*>(bytes));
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

// The byte classes the scanners look for: a block test and the byte test it
// stands for.
struct ByteClass {
    const char* name;
    bool (*is)(unsigned char);
};
const ByteClass CLASSES[] = {
    {"not ASCII", [](unsigned char c) { return c >= 0x80; }},
    {"not written as itself in JSON",
     [](unsigned char c) { return c < 0x20 || c >= 0x7F || c == '"' || c == '\\'; }},
    {"ends a JSON text run", [](unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }},
    {"ends a WTF-8 JSON text run",
     [](unsigned char c) { return c < 0x20 || c >= 0x80 || c == '"' || c == '\\'; }},
};

template <class B>
typename B::Mask class_mask(const B& b, std::size_t k) {
    switch (k) {
        case 0:
            return b.high();
        case 1:
            return b.below(0x20) | b.from_del() | b.equal('"') | b.equal('\\');
        case 2:
            return b.below(0x20) | b.equal('"') | b.equal('\\');
        default:
            return b.below(0x20) | b.high() | b.equal('"') | b.equal('\\');
    }
}

// find_first over the given block type, for every start offset.
template <class B>
std::vector<std::size_t> firsts(std::string_view s, std::size_t k) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        out.push_back(w::find_first<B>(
            s, i, [k](const B& b) { return class_mask(b, k); }, CLASSES[k].is));
    }
    return out;
}

std::vector<std::size_t> scalar_firsts(std::string_view s, std::size_t k) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        std::size_t at = i;
        while (at < s.size() && !CLASSES[k].is(static_cast<unsigned char>(s[at]))) ++at;
        out.push_back(at);
    }
    return out;
}

TYPED_TEST(BlockTest, FindFirstAgreesWithTheByteTestOnEveryStart) {
    // The byte found in a first block, in a later one, in the tail after the
    // last whole block, and none at all; then random texts of every length
    // around the block sizes, mostly plain with a few bytes of every kind.
    std::vector<std::string> texts = {
        "",
        "abc",
        "0123456789abcdef0123456789abcdef",
        std::string("plain\"quoted\\ and \x7F\x80\xC3\xA9 bytes"),
        std::string(40, 'x') + "\x1F",
        std::string(16, 'x') + "\"" + std::string(16, 'y'),
        std::string(7, 'a') + "\xFF" + std::string(9, 'b') + "\x7F",
        std::string("\x00", 1) + std::string(31, ' '),
    };
    std::mt19937 rng(5);
    const unsigned char odd[] = {0x00, 0x1F, 0x22, 0x5C, 0x7F, 0x80, 0xC3, 0xED, 0xFF};
    for (int round = 0; round < 400; ++round) {
        std::string t(rng() % 50, 'a');
        for (char& c : t) {
            c = rng() % 8 == 0 ? static_cast<char>(odd[rng() % sizeof odd])
                               : static_cast<char>(0x20 + rng() % 0x5F);
        }
        texts.push_back(t);
    }
    for (const std::string& t : texts) {
        for (std::size_t k = 0; k < std::size(CLASSES); ++k) {
            EXPECT_EQ(firsts<TypeParam>(t, k), scalar_firsts(t, k)) << CLASSES[k].name;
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
