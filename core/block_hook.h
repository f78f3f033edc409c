// For tests: a function called after each block that the hashing of a file
// has digested, with the file's path and the bytes read so far in this read.
// Null calls nothing.
#pragma once

#include <cstdint>
#include <string>

namespace dorvex {

using BlockHook = void (*)(const std::string& path, std::uint64_t done);

}  // namespace dorvex
