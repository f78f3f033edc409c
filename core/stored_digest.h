// What an index entry says a file's content is: the algorithm, the digest as
// bytes and the recorded time. Entries of the older "md5" form count as the
// current form would. Throws nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/hash_algo.h"
#include "core/index_entry.h"

namespace dorvex {

struct StoredDigest {
    HashAlgo algo = HashAlgo::NONE;
    std::string bytes;  // digest_size(algo) bytes
    std::int64_t mod = 0;

    std::string hex() const;
};

// Nothing when the entry has no integer time, names no known algorithm or
// holds no lowercase hex digest of that algorithm's length.
std::optional<StoredDigest> stored_digest(IndexEntry entry);

}  // namespace dorvex
