#include "platform/blake3_subtree.h"

#include <blake3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace dorvex {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

std::string hex(const std::uint8_t* d) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < Blake3Subtree::OUT_LEN; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

std::string serial(const Bytes& b) {
    blake3_hasher h;
    blake3_hasher_init(&h);
    blake3_hasher_update(&h, b.data(), b.size());
    std::uint8_t out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&h, out, BLAKE3_OUT_LEN);
    return hex(out);
}

// Fed through update in pieces of `step` bytes.
std::string streamed(const Bytes& b, std::size_t step) {
    Blake3Subtree tree;
    for (std::size_t at = 0; at < b.size(); at += step)
        tree.update(b.data() + at, std::min(step, b.size() - at));
    std::uint8_t out[Blake3Subtree::OUT_LEN];
    EXPECT_TRUE(tree.finalize(out));
    return hex(out);
}

// As a file is hashed on several threads: pieces of `piece_chunks` chunks
// before the last byte, each hashed apart block by block as a tree of its
// own (blocks of `block_chunks`), joined in order, the rest streamed.
std::string in_pieces(const Bytes& b, std::uint64_t piece_chunks, std::uint64_t block_chunks) {
    const std::size_t piece = piece_chunks * Blake3Subtree::CHUNK_LEN;
    const std::size_t pieces = b.empty() ? 0 : (b.size() - 1) / piece;
    Blake3Subtree tree;
    for (std::size_t p = 0; p < pieces; ++p) {
        Blake3Subtree part(p * piece_chunks);
        for (std::uint64_t c = 0; c < piece_chunks; c += block_chunks) {
            const std::uint64_t chunk = p * piece_chunks + c;
            part.append(Blake3Subtree::subtree(b.data() + chunk * Blake3Subtree::CHUNK_LEN,
                                               block_chunks, chunk),
                        block_chunks);
        }
        tree.append(part.finish_subtree(), piece_chunks);
    }
    tree.update(b.data() + pieces * piece, b.size() - pieces * piece);
    std::uint8_t out[Blake3Subtree::OUT_LEN];
    EXPECT_TRUE(tree.finalize(out));
    return hex(out);
}

// Every size next to a block (64 B), chunk (1 KiB) and subtree boundary up to
// 6 MiB, split every way a file is: streamed in odd and whole-block steps,
// and in pieces of several sizes.
TEST(Blake3SubtreeTest, EveryWayOfSplittingGivesTheSerialDigest) {
    if (!Blake3Subtree::AVAILABLE) GTEST_SKIP() << "BLAKE3 built without its sources";
    std::vector<std::size_t> sizes = {0, 1, 63, 64, 65, 127, 128, 129, 960, 1000};
    for (std::size_t chunks = 1; chunks <= 4096; chunks *= 2)
        for (std::size_t base : {chunks * 1024, chunks * 1024 + 64, chunks * 3 * 1024 / 2})
            for (std::size_t delta : {-1, 0, 1}) sizes.push_back(base + delta);
    const Bytes all = random_bytes(*std::max_element(sizes.begin(), sizes.end()), 1);
    for (const std::size_t size : sizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        const Bytes b(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(size));
        const std::string want = serial(b);
        EXPECT_EQ(streamed(b, 131072), want);
        EXPECT_EQ(streamed(b, 1000), want);
        EXPECT_EQ(streamed(b, 1024), want);
        EXPECT_EQ(in_pieces(b, 1, 1), want);
        EXPECT_EQ(in_pieces(b, 2, 1), want);
        EXPECT_EQ(in_pieces(b, 8, 4), want);
        EXPECT_EQ(in_pieces(b, 128, 128), want);
        EXPECT_EQ(in_pieces(b, 1024, 128), want);
    }
}

// A piece longer than one batch of the library's many-chunk hashing is
// halved: a 1 MiB subtree gives the same value as its two halves joined.
TEST(Blake3SubtreeTest, LargeSubtreesAndAFirstChunkFarIntoTheFile) {
    if (!Blake3Subtree::AVAILABLE) GTEST_SKIP() << "BLAKE3 built without its sources";
    const Bytes b = random_bytes(2048 * 1024 + 1, 2);
    EXPECT_EQ(in_pieces(b, 1024, 1024), serial(b));
    EXPECT_EQ(in_pieces(b, 2048, 512), serial(b));
    // A piece deep in a large file: chunk counters above 32 bits.
    const std::uint64_t far = std::uint64_t{1} << 33;
    Blake3Subtree whole(far);
    whole.update(b.data(), 4096);
    Blake3Subtree halves(far);
    halves.append(Blake3Subtree::subtree(b.data(), 2, far), 2);
    halves.append(Blake3Subtree::subtree(b.data() + 2048, 2, far + 2), 2);
    EXPECT_EQ(whole.finish_subtree(), halves.finish_subtree());
    EXPECT_EQ(whole.finish_subtree(), Blake3Subtree::subtree(b.data(), 4, far));
    EXPECT_NE(Blake3Subtree::subtree(b.data(), 4, far), Blake3Subtree::subtree(b.data(), 4, 0));
}

// Misuse is refused, not answered with a wrong digest: an input that ends
// with an appended subtree has no root, and a subtree cannot start or end
// within a chunk.
TEST(Blake3SubtreeTest, InputsWithoutARootAreRefused) {
    if (!Blake3Subtree::AVAILABLE) GTEST_SKIP() << "BLAKE3 built without its sources";
    const Bytes b = random_bytes(4096, 3);
    Blake3Subtree tree;
    tree.append(Blake3Subtree::subtree(b.data(), 2, 0), 2);
    std::uint8_t out[Blake3Subtree::OUT_LEN];
    EXPECT_FALSE(tree.finalize(out));
    tree.update(b.data(), 10);
    EXPECT_THROW(tree.append(Blake3Subtree::subtree(b.data(), 1, 3), 1), std::logic_error);
    EXPECT_THROW(tree.finish_subtree(), std::logic_error);
}

}  // namespace
}  // namespace dorvex
