// BLAKE3 in pieces. A BLAKE3 digest is a binary tree over the input's
// 1024-byte chunks, so a run of whole chunks whose length is a power of two
// and which starts at a multiple of that length is a subtree of it: it can be
// hashed apart (on another thread) into a chaining value, and the values
// joined in order by the tree's parent rules give exactly the digest of the
// serial hash. The BLAKE3 C library has no public call for such a subtree (it
// builds them only inside its own update), so this layer builds one on the
// primitives its sources export (blake3_hash_many, blake3_compress_in_place),
// the way the library's own wide subtree compression does. Where the build
// links a system libblake3 instead of those sources, their internal header is
// absent: AVAILABLE is false, nothing here may be called, and files are
// hashed serially.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#if __has_include(<blake3_impl.h>)
#define DORVEX_BLAKE3_SUBTREES 1
#else
#define DORVEX_BLAKE3_SUBTREES 0
#endif

namespace dorvex {

class Blake3Subtree {
  public:
    static constexpr bool AVAILABLE = DORVEX_BLAKE3_SUBTREES != 0;
    static constexpr std::size_t CHUNK_LEN = 1024;
    static constexpr std::size_t OUT_LEN = 32;
    using Cv = std::array<std::uint8_t, OUT_LEN>;

    // The chaining value of `chunks` whole chunks at `data`, the first being
    // chunk number `first_chunk` of the input. `chunks` is a power of two that
    // divides `first_chunk`, and the run is never the whole input.
    static Cv subtree(const std::uint8_t* data, std::uint64_t chunks, std::uint64_t first_chunk);

    // A tree being built in order from chunk `first_chunk` on, which is a
    // multiple of the number of chunks that will be fed.
    explicit Blake3Subtree(std::uint64_t first_chunk = 0);

    // Appends the chaining value of the next `chunks` chunks (a subtree as
    // above, starting where the input fed so far ends on a chunk boundary).
    void append(const Cv& cv, std::uint64_t chunks);
    // Appends bytes; the last chunk is held back until more input comes,
    // since the last node is compressed as the root.
    void update(const std::uint8_t* data, std::size_t n);
    // Chunks completed or held so far, from chunk 0 of the input.
    std::uint64_t end_chunk() const;

    // The digest of the input: the tree started at chunk 0 and its last
    // input was fed by update (the empty input too: nothing fed at all).
    // False, and nothing written, when the input ended with an appended
    // subtree, whose root compression was never kept.
    bool finalize(std::uint8_t out[OUT_LEN]) const;
    // The chaining value of all that was fed, as one subtree: the count of
    // chunks fed is a power of two that divides `first_chunk`, and the last
    // chunk is whole.
    Cv finish_subtree() const;

  private:
    void _push(const Cv& cv, std::uint64_t chunks);
    void _flush_chunk();

    std::uint64_t _first;
    std::uint64_t _next;  // the chunk after the last one pushed
    std::array<std::uint8_t, CHUNK_LEN> _chunk{};
    std::size_t _chunk_len = 0;
    std::array<Cv, 64> _stack{};
    std::size_t _stack_len = 0;
};

}  // namespace dorvex
