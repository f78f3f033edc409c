// The digest algorithms a file can be recorded with, known by their names in
// index files and on the command line, which are compared exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dorvex {

enum class HashAlgo : std::uint8_t { NONE, MD5, SHA512, BLAKE3 };

// The name of each algorithm, in the order of HashAlgo; "" for NONE.
inline const std::string HASH_ALGO_NAMES[] = {"", "md5", "sha512", "blake3"};

// The algorithm of exactly this name; NONE for any other text.
inline HashAlgo hash_algo_of(std::string_view name) {
    for (std::uint8_t i = 1; i < std::size(HASH_ALGO_NAMES); ++i)
        if (name == HASH_ALGO_NAMES[i]) return static_cast<HashAlgo>(i);
    return HashAlgo::NONE;
}

inline const std::string& hash_algo_name(HashAlgo algo) {
    return HASH_ALGO_NAMES[static_cast<std::uint8_t>(algo)];
}

// Bytes of a digest of the algorithm; 0 for NONE.
constexpr std::size_t MAX_DIGEST_SIZE = 64;
constexpr std::size_t digest_size(HashAlgo algo) {
    switch (algo) {
        case HashAlgo::MD5:
            return 16;
        case HashAlgo::SHA512:
            return 64;
        case HashAlgo::BLAKE3:
            return 32;
        case HashAlgo::NONE:
            break;
    }
    return 0;
}

}  // namespace dorvex
