// Lowercase hexadecimal text of bytes: digests, integrity hashes and the
// random part of temporary names; and reading it back, lowercase only.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/byte_words.h"

namespace dorvex {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

// Appends two lowercase hex digits for each of the `n` bytes.
inline void append_hex(std::string& out, const unsigned char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(HEX_DIGITS[bytes[i] >> 4]);
        out.push_back(HEX_DIGITS[bytes[i] & 0xF]);
    }
}

inline std::string to_hex(const unsigned char* bytes, std::size_t n) {
    std::string out;
    out.reserve(2 * n);
    append_hex(out, bytes, n);
    return out;
}

namespace hex_detail {

// The value of a lowercase hex digit, or -1.
constexpr int digit_value(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Eight lowercase hex digits to four bytes; false when one is no such digit.
inline bool word_from_hex(const char* hex, unsigned char* out) {
    namespace w = byte_words;
    const std::uint64_t x = w::load(hex);
    const std::uint64_t digit = w::ascii_at_least(x, '0') & ~w::ascii_at_least(x, '9' + 1);
    const std::uint64_t letter = w::ascii_at_least(x, 'a') & ~w::ascii_at_least(x, 'f' + 1);
    if (w::high(x) != 0 || (digit | letter) != w::HIGHS) return false;
    // '0'..'9' end in their value; 'a'..'f' (bit 6 set) in their value less 9.
    const std::uint64_t v = (x & (w::ONES * 0x0F)) + 9 * ((x >> 6) & w::ONES);
    // Each pair of digits into one byte, then the four bytes side by side.
    std::uint64_t t = ((v << 4) | (v >> 8)) & 0x00FF00FF00FF00FF;
    t = (t | (t >> 8)) & 0x0000FFFF0000FFFF;
    t = t | (t >> 16);
    if constexpr (std::endian::native == std::endian::little) {
        const auto four = static_cast<std::uint32_t>(t);
        std::memcpy(out, &four, sizeof four);
    } else {
        for (int k = 0; k < 4; ++k) out[k] = static_cast<unsigned char>(t >> (8 * k));
    }
    return true;
}

#if defined(__SSE2__)
// Sixteen lowercase hex digits to eight bytes; false when one is no such digit.
inline bool block_from_hex(const char* hex, unsigned char* out) {
    const auto all = [](char c) { return _mm_set1_epi8(c); };
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hex));
    // Signed compares: bytes from 0x80 up are negative and in neither range.
    const __m128i digit =
        _mm_and_si128(_mm_cmpgt_epi8(x, all('0' - 1)), _mm_cmplt_epi8(x, all('9' + 1)));
    const __m128i letter =
        _mm_and_si128(_mm_cmpgt_epi8(x, all('a' - 1)), _mm_cmplt_epi8(x, all('f' + 1)));
    if (_mm_movemask_epi8(_mm_or_si128(digit, letter)) != 0xFFFF) return false;
    const __m128i v = _mm_sub_epi8(
        x, _mm_or_si128(_mm_and_si128(digit, all('0')), _mm_and_si128(letter, all('a' - 10))));
    // Each pair (first digit in the low byte of a 16-bit lane) into one byte.
    const __m128i pairs = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), 4),
                                       _mm_srli_epi16(v, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(pairs, pairs));
    return true;
}
#endif

}  // namespace hex_detail

// Reads the 2n lowercase hex digits at `hex` into n bytes at `out`, many
// digits at a time. False when any is not a lowercase hex digit (capitals
// included); `out` is then left in any state.
inline bool from_lower_hex(const char* hex, std::size_t n, unsigned char* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= n; i += 8)
        if (!hex_detail::block_from_hex(hex + 2 * i, out + i)) return false;
#endif
    for (; i + 4 <= n; i += 4)
        if (!hex_detail::word_from_hex(hex + 2 * i, out + i)) return false;
    for (; i < n; ++i) {
        const int high = hex_detail::digit_value(hex[2 * i]);
        const int low = hex_detail::digit_value(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return true;
}

}  // namespace dorvex
