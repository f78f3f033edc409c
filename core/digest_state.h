// An incremental digest of one of the HashAlgo algorithms, for whoever hashes
// bytes as they pass (a file being hashed or copied, an index text written or
// read in pieces). Reusable: init() starts a new digest. Throws Error when
// the library fails.
#pragma once

#include <blake3.h>
#include <openssl/evp.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "core/hash_algo.h"

namespace dorvex {

class DigestState {
  public:
    DigestState();
    // Constructs and calls init(algo).
    explicit DigestState(HashAlgo algo);
    ~DigestState();
    DigestState(const DigestState&) = delete;
    DigestState& operator=(const DigestState&) = delete;

    // `algo` is not NONE.
    void init(HashAlgo algo);
    void update(const unsigned char* data, std::size_t n);
    void update(std::string_view text);
    // Writes digest_size(algo) bytes.
    void finish(unsigned char* out);
    // finish(), as lowercase hex.
    std::string hex();

  private:
    HashAlgo _algo = HashAlgo::MD5;
    EVP_MD_CTX* _ctx;
    blake3_hasher _blake3;
};

}  // namespace dorvex
