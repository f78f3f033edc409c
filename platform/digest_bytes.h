// The bytes of one digest, held by value: up to 32 bytes inside the object
// (MD5, BLAKE3), longer ones (SHA-512) in one allocation of their own. Copying
// copies the bytes; moving takes them and leaves the source empty. Empty means
// no digest. A million-entry index holds one of these per entry, hence the
// inline room rather than a std::string or a vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace dorvex {

class DigestBytes {
  public:
    static constexpr std::size_t INLINE_SIZE = 32;
    static constexpr std::size_t MAX_SIZE = 255;

    DigestBytes() noexcept {}
    // A copy of `size` bytes; throws Error when that is over MAX_SIZE.
    DigestBytes(const unsigned char* bytes, std::size_t size);
    DigestBytes(const DigestBytes& other);
    DigestBytes(DigestBytes&& other) noexcept { _take(other); }
    DigestBytes& operator=(const DigestBytes& other);
    DigestBytes& operator=(DigestBytes&& other) noexcept {
        if (this != &other) {
            _release();
            _take(other);
        }
        return *this;
    }
    ~DigestBytes() { _release(); }

    // The `size` bytes of 2 * size lowercase hex digits; empty for any other
    // text (capitals, another length, other characters).
    static DigestBytes from_lower_hex(std::string_view hex, std::size_t size);

    std::size_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    const unsigned char* data() const { return _on_heap() ? _heap : _inline; }
    // Appends two lowercase hex digits per byte.
    void append_hex(std::string& out) const;
    std::string hex() const;

    // The same bytes (and so the same length).
    bool operator==(const DigestBytes& other) const;

  private:
    bool _on_heap() const { return _size > INLINE_SIZE; }
    // Takes the other's bytes, or its allocation, on an empty object. The
    // whole union is copied, whichever member is in use: the bytes moved are
    // the same every time, which keeps a move short and branch-free.
    void _take(DigestBytes& other) noexcept {
        std::memcpy(_inline, other._inline, INLINE_SIZE);
        _size = other._size;
        other._size = 0;
    }
    // Frees the heap bytes, if any, and leaves the object empty.
    void _release() noexcept {
        if (_on_heap()) delete[] _heap;
        _size = 0;
    }

    // Only the union and _size are ever written, never the whole object: an
    // owner may keep its own fields in the bytes after _size.
    union {
        unsigned char _inline[INLINE_SIZE] = {};
        unsigned char* _heap;
    };
    std::uint8_t _size = 0;
};

}  // namespace dorvex
