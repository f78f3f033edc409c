/*
 * Copies, parses, prints and compares digest bytes, keeping up to INLINE_SIZE bytes inside the
 * object and longer ones in an array of their own. The pointer-and-size constructor is the one
 * place bytes are allocated and copied; the copy constructor and from_lower_hex build through it,
 * and copy assignment moves a fresh copy in.
 */
#include "platform/digest_bytes.h"

#include <cstring>

#include "platform/error.h"
#include "platform/hex.h"

namespace dorvex {

DigestBytes::DigestBytes(const unsigned char* bytes, std::size_t size) {
    if (size > MAX_SIZE) throw Error("a digest of " + std::to_string(size) + " bytes is too long");
    unsigned char* to = _inline;
    if (size > INLINE_SIZE) to = _heap = new unsigned char[size];
    if (size != 0) std::memcpy(to, bytes, size);  // `bytes` may be null then
    _size = static_cast<std::uint8_t>(size);  // last: a failed allocation leaves nothing to free
}

DigestBytes::DigestBytes(const DigestBytes& other) : DigestBytes(other.data(), other.size()) {}

DigestBytes& DigestBytes::operator=(const DigestBytes& other) {
    // The copy is built first and then move-assigned, so a failed allocation leaves this object
    // with its old bytes.
    if (this != &other) *this = DigestBytes(other);
    return *this;
}

DigestBytes DigestBytes::from_lower_hex(std::string_view hex, std::size_t size) {
    unsigned char bytes[MAX_SIZE];
    // Size 20, for example, needs exactly 40 digits; size 0 is refused so that an empty result
    // only ever means failure.
    if (size == 0 || size > MAX_SIZE || hex.size() != 2 * size ||
        !dorvex::from_lower_hex(hex.data(), size, bytes))
        return {};
    return DigestBytes(bytes, size);
}

void DigestBytes::append_hex(std::string& out) const {
    dorvex::append_hex(out, data(), _size);
}

std::string DigestBytes::hex() const {
    return to_hex(data(), _size);
}

bool DigestBytes::operator==(const DigestBytes& other) const {
    return _size == other._size && std::memcmp(data(), other.data(), _size) == 0;
}

}  // namespace dorvex
