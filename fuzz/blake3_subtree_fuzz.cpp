// BLAKE3 hashed in pieces against the library's serial hash: the input is cut
// into pieces of whole chunks (each a power of two long, at a multiple of its
// length, hashed apart block by block and joined in order), then a rest fed
// in steps of odd lengths; the digest must be the serial one.
//
// Input: byte 0 picks the piece length (1 to 64 chunks), byte 1 the block
// length inside a piece, byte 2 the step of the rest; the other bytes are
// the data, repeated up to 64 times so that trees of several levels are met.
#include <blake3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/blake3_subtree.h"

namespace {

using dorvex::Blake3Subtree;

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* in, std::size_t size) {
    if (!Blake3Subtree::AVAILABLE || size < 4) return 0;
    const std::uint64_t piece_chunks = std::uint64_t{1} << (in[0] % 7);
    const std::uint64_t block_chunks = std::uint64_t{1} << (in[1] % 7 % (in[0] % 7 + 1));
    const std::size_t step = 1 + in[2] * 37u;
    const std::size_t repeat = 1 + in[3] % 64;
    std::vector<std::uint8_t> data;
    for (std::size_t r = 0; r < repeat; ++r) data.insert(data.end(), in + 4, in + size);

    blake3_hasher serial;
    blake3_hasher_init(&serial);
    blake3_hasher_update(&serial, data.data(), data.size());
    std::uint8_t want[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&serial, want, BLAKE3_OUT_LEN);

    const std::size_t piece = piece_chunks * Blake3Subtree::CHUNK_LEN;
    const std::size_t pieces = data.empty() ? 0 : (data.size() - 1) / piece;
    Blake3Subtree tree;
    for (std::size_t p = 0; p < pieces; ++p) {
        Blake3Subtree part(p * piece_chunks);
        for (std::uint64_t c = 0; c < piece_chunks; c += block_chunks) {
            const std::uint64_t chunk = p * piece_chunks + c;
            part.append(Blake3Subtree::subtree(data.data() + chunk * Blake3Subtree::CHUNK_LEN,
                                               block_chunks, chunk),
                        block_chunks);
        }
        tree.append(part.finish_subtree(), piece_chunks);
    }
    for (std::size_t at = pieces * piece; at < data.size(); at += step)
        tree.update(data.data() + at, std::min(step, data.size() - at));
    std::uint8_t got[Blake3Subtree::OUT_LEN];
    check(tree.finalize(got));
    check(std::memcmp(got, want, sizeof got) == 0);
    return 0;
}
