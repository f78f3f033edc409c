/*
 * Reads an index entry's time, algorithm name and hex digest into a StoredDigest, converting an
 * entry of the md5 form first. A conversion failure or any missing or malformed part gives
 * nullopt.
 */
#include "core/stored_digest.h"

#include "platform/hex.h"

namespace dorvex {

std::string StoredDigest::hex() const {
    return to_hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::optional<StoredDigest> stored_digest(IndexEntry entry) {
    try {
        if (entry.has_md5()) entry.to_current_form();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> mod = entry.mod_integer();
    const std::string* a = entry.a_text();
    const std::optional<JsonValue> h = entry.h();
    if (!mod || a == nullptr || !h || !h->is_string()) return std::nullopt;
    StoredDigest stored;
    stored.algo = hash_algo_of(*a);
    stored.mod = *mod;
    const std::string& hex = h->as_string();
    const std::size_t size = digest_size(stored.algo);
    // An algorithm with 32-byte digests needs exactly 64 hex characters; a zero size is refused.
    if (size == 0 || hex.size() != 2 * size) return std::nullopt;
    stored.bytes.resize(size);
    if (!from_lower_hex(hex.data(), size, reinterpret_cast<unsigned char*>(stored.bytes.data())))
        return std::nullopt;
    return stored;
}

}  // namespace dorvex
