// Tests of many bytes at once, for the scanners that walk long runs of plain
// ASCII (index texts, digests, names). Words of eight bytes work everywhere:
// a word is loaded from any address and each test sets the high bit of the
// bytes it finds. Such a test is exact for the lowest byte it sets and for
// every byte below it; bytes above a set one may be set wrongly (a borrow or
// carry runs upwards), so callers only ever look for the first set byte and
// then test that byte alone. A block gives the same tests over a unit:
// WordBlock is a word, SseBlock sixteen bytes with SSE2 (every x86-64), and
// Block the widest at hand. find_first is the one scanner built on them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dorvex::byte_words {

constexpr std::uint64_t ONES = 0x0101010101010101;
constexpr std::uint64_t HIGHS = 0x8080808080808080;

// The eight bytes at p, the first in the lowest byte of the word.
inline std::uint64_t load(const char* p) {
    std::uint64_t x;
    std::memcpy(&x, p, sizeof x);
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    return x;
}

// Bytes at or above 0x80.
constexpr std::uint64_t high(std::uint64_t x) {
    return x & HIGHS;
}

// Bytes equal to c.
constexpr std::uint64_t equal(std::uint64_t x, unsigned char c) {
    const std::uint64_t y = x ^ (ONES * c);
    return (y - ONES) & ~y & HIGHS;
}

// Bytes below n, for n up to 0x80.
constexpr std::uint64_t below(std::uint64_t x, unsigned char n) {
    return (x - ONES * n) & ~x & HIGHS;
}

// Bytes at or above 0x7F (DEL and everything not ASCII).
constexpr std::uint64_t from_del(std::uint64_t x) {
    return ((x + ONES) | x) & HIGHS;
}

// Bytes at or above lo, for a word whose bytes are all below 0x80: no sum
// then carries into the next byte, so this test is exact in every byte.
constexpr std::uint64_t ascii_at_least(std::uint64_t x, unsigned char lo) {
    return (x + ONES * (0x80 - lo)) & HIGHS;
}

// Whether all eight bytes are ASCII digits.
constexpr bool all_digits(std::uint64_t x) {
    return high(x) == 0 && (ascii_at_least(x, '0') & ~ascii_at_least(x, '9' + 1)) == HIGHS;
}

// The value of eight ASCII digits, the first the most significant: pairs,
// then fours, then all eight are joined by multiplying.
constexpr std::uint64_t eight_digits(std::uint64_t x) {
    x = ((x & (ONES * 0x0F)) * (1 + (10 << 8))) >> 8;
    x = ((x & 0x00FF00FF00FF00FF) * (1 + (100 << 16))) >> 16;
    return ((x & 0x0000FFFF0000FFFF) * (1 + (10000ULL << 32))) >> 32;
}

// The position of the first byte set in a nonzero mask.
constexpr std::size_t first(std::uint64_t mask) {
    return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
}

// A word, with the word tests above: the portable block, compiled on every
// machine so that it is tested against the others there too.
class WordBlock {
  public:
    static constexpr std::size_t SIZE = 8;
    using Mask = std::uint64_t;

    explicit WordBlock(const char* p) : _x(load(p)) {}
    Mask high() const { return byte_words::high(_x); }
    Mask equal(unsigned char c) const { return byte_words::equal(_x, c); }
    // For n from 1 to 0x80.
    Mask below(unsigned char n) const { return byte_words::below(_x, n); }
    Mask from_del() const { return byte_words::from_del(_x); }
    static std::size_t first(Mask mask) { return byte_words::first(mask); }

  private:
    std::uint64_t _x;
};

#if defined(__SSE2__)

// Sixteen bytes; a mask has bit k set for byte k, and every bit is exact.
class SseBlock {
  public:
    static constexpr std::size_t SIZE = 16;
    using Mask = unsigned;

    explicit SseBlock(const char* p) : _x(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))) {}
    Mask high() const { return _bits(_x); }
    Mask equal(unsigned char c) const { return _bits(_mm_cmpeq_epi8(_x, _all(c))); }
    // Bytes below n, for n from 1 up: those that n - 1 does not lie below.
    Mask below(unsigned char n) const {
        return _bits(_mm_cmpeq_epi8(_mm_min_epu8(_x, _all(n - 1)), _x));
    }
    Mask from_del() const { return _bits(_mm_cmpeq_epi8(_mm_max_epu8(_x, _all(0x7F)), _x)); }
    static std::size_t first(Mask mask) { return static_cast<std::size_t>(std::countr_zero(mask)); }

  private:
    static __m128i _all(unsigned char c) { return _mm_set1_epi8(static_cast<char>(c)); }
    static Mask _bits(__m128i m) { return static_cast<Mask>(_mm_movemask_epi8(m)); }
    __m128i _x;
};

using Block = SseBlock;

#else

using Block = WordBlock;

#endif

// The offset of the first byte of s at or after i that is in a class, or
// s.size() when none is: in_block(block) gives the mask of a block's bytes in
// the class (exact for its first set byte, as above), in_class(byte) tests one
// byte. Whole blocks are tested first, the bytes after the last one alone.
template <class B = Block, class InBlock, class InClass>
std::size_t find_first(std::string_view s, std::size_t i, InBlock in_block, InClass in_class) {
    for (; i + B::SIZE <= s.size(); i += B::SIZE) {
        const typename B::Mask mask = in_block(B(s.data() + i));
        if (mask != 0) return i + B::first(mask);
    }
    while (i < s.size() && !in_class(static_cast<unsigned char>(s[i]))) ++i;
    return i;
}

}  // namespace dorvex::byte_words
