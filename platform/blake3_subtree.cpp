#include "platform/blake3_subtree.h"

#include <bit>
#include <cstring>
#include <stdexcept>

#if DORVEX_BLAKE3_SUBTREES
extern "C" {
#include <blake3_impl.h>
}
#endif

namespace dorvex {

#if DORVEX_BLAKE3_SUBTREES

namespace {

using Cv = Blake3Subtree::Cv;
constexpr std::size_t BLOCK_LEN = BLAKE3_BLOCK_LEN;
constexpr std::size_t BLOCKS_PER_CHUNK = BLAKE3_CHUNK_LEN / BLAKE3_BLOCK_LEN;
// Chunks hashed in one batch of blake3_hash_many, their values reduced there
// to one; longer runs are halved first.
constexpr std::uint64_t BATCH = 256;

// The library picks its SIMD back end on first use and keeps it in a plain
// global: a thread-safe static makes that first use once, before threads race.
void detect_features_once() {
    static const std::size_t degree = blake3_simd_degree();
    (void)degree;
}

Cv to_bytes(std::uint32_t words[8]) {
    Cv cv;
    store_cv_words(cv.data(), words);
    return cv;
}

// The parent node of two chaining values; `flags` adds ROOT for the last.
void parent_words(const Cv& left, const Cv& right, std::uint8_t flags, std::uint32_t out[8]) {
    std::uint8_t block[BLOCK_LEN];
    std::memcpy(block, left.data(), left.size());
    std::memcpy(block + left.size(), right.data(), right.size());
    std::memcpy(out, IV, sizeof IV);
    blake3_compress_in_place(out, block, BLOCK_LEN, 0, static_cast<std::uint8_t>(PARENT | flags));
}

Cv parent(const Cv& left, const Cv& right) {
    std::uint32_t words[8];
    parent_words(left, right, 0, words);
    return to_bytes(words);
}

// A batch of whole chunks hashed side by side, then their values joined
// level by level, each level also side by side.
Cv batch_subtree(const std::uint8_t* data, std::uint64_t chunks, std::uint64_t first_chunk) {
    std::uint8_t a[BATCH * Blake3Subtree::OUT_LEN];
    std::uint8_t b[BATCH / 2 * Blake3Subtree::OUT_LEN];
    const std::uint8_t* inputs[BATCH] = {};
    for (std::uint64_t i = 0; i < chunks; ++i) inputs[i] = data + i * BLAKE3_CHUNK_LEN;
    blake3_hash_many(inputs, chunks, BLOCKS_PER_CHUNK, IV, first_chunk, true, 0, CHUNK_START,
                     CHUNK_END, a);
    std::uint8_t* from = a;
    std::uint8_t* to = b;
    for (std::uint64_t n = chunks; n > 1; n /= 2) {
        for (std::uint64_t i = 0; i < n / 2; ++i) inputs[i] = from + i * BLOCK_LEN;
        blake3_hash_many(inputs, n / 2, 1, IV, 0, false, PARENT, 0, 0, to);
        std::swap(from, to);
    }
    Cv cv;
    std::memcpy(cv.data(), from, cv.size());
    return cv;
}

// The chunk of `len` bytes (at most one chunk, zero only for the empty
// input), compressed block by block; the last block with `last_flags`.
void chunk_words(const std::uint8_t* data, std::size_t len, std::uint64_t counter,
                 std::uint8_t last_flags, std::uint32_t out[8]) {
    std::memcpy(out, IV, sizeof IV);
    std::uint8_t flags = CHUNK_START;
    while (len > BLOCK_LEN) {
        blake3_compress_in_place(out, data, BLOCK_LEN, counter, flags);
        data += BLOCK_LEN;
        len -= BLOCK_LEN;
        flags = 0;
    }
    std::uint8_t block[BLOCK_LEN] = {};
    std::memcpy(block, data, len);
    blake3_compress_in_place(out, block, static_cast<std::uint8_t>(len), counter,
                             static_cast<std::uint8_t>(flags | CHUNK_END | last_flags));
}

}  // namespace

Cv Blake3Subtree::subtree(const std::uint8_t* data, std::uint64_t chunks,
                          std::uint64_t first_chunk) {
    detect_features_once();
    if (chunks <= BATCH) return batch_subtree(data, chunks, first_chunk);
    const std::uint64_t half = chunks / 2;
    return parent(subtree(data, half, first_chunk),
                  subtree(data + half * CHUNK_LEN, half, first_chunk + half));
}

Blake3Subtree::Blake3Subtree(std::uint64_t first_chunk) : _first(first_chunk), _next(first_chunk) {
    detect_features_once();
}

// Joins the top of the stack until it holds one value per one bit of the
// count of chunks it covers; returns the new length.
std::size_t merged(std::array<Cv, 64>& stack, std::size_t len, std::uint64_t chunks) {
    const auto keep = static_cast<std::size_t>(std::popcount(chunks));
    for (; len > keep; --len) stack[len - 2] = parent(stack[len - 2], stack[len - 1]);
    return len;
}

// The stack holds the values of complete subtrees, largest first. Before a
// subtree is pushed, as many are joined as the count of chunks before it has
// one bits: the joins are put off until more input shows that the top of the
// stack is not the root.
void Blake3Subtree::_push(const Cv& cv, std::uint64_t chunks) {
    _stack_len = merged(_stack, _stack_len, _next - _first);
    _stack[_stack_len++] = cv;
    _next += chunks;
}

void Blake3Subtree::_flush_chunk() {
    std::uint32_t words[8];
    chunk_words(_chunk.data(), _chunk_len, _next, 0, words);
    _chunk_len = 0;
    _push(to_bytes(words), 1);
}

void Blake3Subtree::append(const Cv& cv, std::uint64_t chunks) {
    if (_chunk_len == CHUNK_LEN) _flush_chunk();
    if (_chunk_len != 0) throw std::logic_error("BLAKE3 subtree appended within a chunk");
    _push(cv, chunks);
}

void Blake3Subtree::update(const std::uint8_t* data, std::size_t n) {
    if (n == 0) return;
    if (_chunk_len > 0) {
        if (_chunk_len == CHUNK_LEN) {
            _flush_chunk();
        } else {
            const std::size_t take = std::min(n, CHUNK_LEN - _chunk_len);
            std::memcpy(_chunk.data() + _chunk_len, data, take);
            _chunk_len += take;
            data += take;
            n -= take;
            if (n == 0) return;
            _flush_chunk();
        }
    }
    // Whole subtrees as long as input remains after them: the largest power
    // of two of chunks that fits and that the position is a multiple of.
    while (n > CHUNK_LEN) {
        const std::uint64_t at = _next - _first;
        std::uint64_t chunks = std::bit_floor(static_cast<std::uint64_t>((n - 1) / CHUNK_LEN));
        if (at != 0) chunks = std::min(chunks, at & (~at + 1));
        _push(subtree(data, chunks, _next), chunks);
        data += chunks * CHUNK_LEN;
        n -= chunks * CHUNK_LEN;
    }
    std::memcpy(_chunk.data(), data, n);
    _chunk_len = n;
}

std::uint64_t Blake3Subtree::end_chunk() const {
    return _next + (_chunk_len > 0 ? 1 : 0);
}

bool Blake3Subtree::finalize(std::uint8_t out[OUT_LEN]) const {
    if (_chunk_len == 0 && _stack_len > 0) return false;
    std::array<Cv, 64> stack = _stack;
    const std::size_t len = merged(stack, _stack_len, _next - _first);
    std::uint32_t words[8];
    if (len == 0) {
        chunk_words(_chunk.data(), _chunk_len, _next, ROOT, words);
    } else {
        chunk_words(_chunk.data(), _chunk_len, _next, 0, words);
        Cv right = to_bytes(words);
        for (std::size_t i = len; i-- > 0;) {
            parent_words(stack[i], right, i == 0 ? ROOT : 0, words);
            right = to_bytes(words);
        }
    }
    store_cv_words(out, words);
    return true;
}

Cv Blake3Subtree::finish_subtree() const {
    std::array<Cv, 64> stack = _stack;
    std::size_t i = merged(stack, _stack_len, _next - _first);
    Cv right;
    if (_chunk_len == CHUNK_LEN) {
        std::uint32_t words[8];
        chunk_words(_chunk.data(), _chunk_len, _next, 0, words);
        right = to_bytes(words);
    } else if (_chunk_len == 0 && i > 0) {
        right = stack[--i];
    } else {
        throw std::logic_error("BLAKE3 subtree ends within a chunk");
    }
    while (i-- > 0) right = parent(stack[i], right);
    return right;
}

#else  // a system library without the internal header: nothing to build on

Blake3Subtree::Cv Blake3Subtree::subtree(const std::uint8_t*, std::uint64_t, std::uint64_t) {
    throw std::logic_error("BLAKE3 subtrees need the library's sources");
}
Blake3Subtree::Blake3Subtree(std::uint64_t first_chunk) : _first(first_chunk), _next(first_chunk) {}
void Blake3Subtree::append(const Cv&, std::uint64_t) {
    throw std::logic_error("BLAKE3 subtrees need the library's sources");
}
void Blake3Subtree::update(const std::uint8_t*, std::size_t) {
    throw std::logic_error("BLAKE3 subtrees need the library's sources");
}
std::uint64_t Blake3Subtree::end_chunk() const {
    return _next;
}
bool Blake3Subtree::finalize(std::uint8_t*) const {
    return false;
}
Blake3Subtree::Cv Blake3Subtree::finish_subtree() const {
    throw std::logic_error("BLAKE3 subtrees need the library's sources");
}

#endif

}  // namespace dorvex
