// Digests of files and texts. hashfile streams a file in BLOCKSIZE blocks,
// reporting each block to a callback; it throws Error for an unknown algorithm
// (before opening anything) and SystemError when the file cannot be read.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace dorvex {

constexpr std::size_t BLOCKSIZE = 131072;

using HitFn = std::function<void(std::size_t)>;

// "md5", "sha512" or "blake3", compared exactly. Returns lowercase hex.
std::string hashfile(const std::string& path, std::string_view hash_algo, const HitFn& hit);

// Lowercase hex MD5 of the text's bytes.
std::string hashtext(std::string_view text);

}  // namespace dorvex
