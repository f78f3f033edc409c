// Tests of eight bytes at once, for the scanners that walk long runs of plain
// ASCII (index texts, digests, names): a word is loaded from any address and
// each test sets the high bit of the bytes it finds. A test is exact for the
// lowest byte it sets and for every byte below it; bytes above a set one may
// be set wrongly (a borrow or carry runs upwards), so callers only ever look
// for the first set byte and then test that byte alone.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The position of the first byte set in a nonzero mask.
constexpr std::size_t first(std::uint64_t mask) {
    return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
}

}  // namespace dorvex::byte_words
