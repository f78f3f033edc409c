// Lowercase hexadecimal text of bytes: digests, integrity hashes and the
// random part of temporary names.
#pragma once

#include <cstddef>
#include <string>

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

}  // namespace dorvex
