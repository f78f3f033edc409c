#include "core/hashfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "platform/error.h"
#include "test_util.h"

namespace dorvex {
namespace {

using test::TempDirTest;

// Byte i is (7i + 3) mod 251: no block repeats another.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) % 251);
    return s;
}

class HashfileTest : public TempDirTest {};

// Expected digests come from md5sum, sha512sum and b3sum over the same bytes.
TEST_F(HashfileTest, DigestsMatchIndependentTools) {
    struct Row {
        std::size_t size;
        const char* algo;
        const char* hex;
        std::vector<std::size_t> blocks;
    };
    const std::vector<Row> rows = {
        {0, "md5", "d41d8cd98f00b204e9800998ecf8427e", {}},
        {0,
         "sha512",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
         "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e",
         {}},
        {0, "blake3", "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262", {}},
        {131072, "md5", "ca64d8b3d090073e97da47a05a192043", {131072}},
        {131072,
         "sha512",
         "9e94164dc443c01bc8905c4ca38425ac178e1044740303a1c29354b45c9be847"
         "0d8299b1b7c9111d84996533ee87138220c94becdbfa019a20cd98a2979861dd",
         {131072}},
        {131072,
         "blake3",
         "de2668536736b871d04fc0ffac4055472b21197d61f516ad98938dd23d56e813",
         {131072}},
        {131073, "md5", "4991200eb3eaa4de78a386a9003d9d2b", {131072, 1}},
        {131073,
         "sha512",
         "41bdc33e59f700eda2852c80d9ac89792756171fbe9b9f1d6e510c62bb989efa"
         "58f10894013e90219ca47abb5f543582c1a30e1e5fc707d87bf6c1aafbd5e5c2",
         {131072, 1}},
        {131073,
         "blake3",
         "0ac5e231f7caa550963954a72789a7cb26bcb3751f7d85dc54a80f8e894040c4",
         {131072, 1}},
    };
    for (const Row& row : rows) {
        const std::string path = tmp / ("f" + std::to_string(row.size));
        test::write_file(path, pattern(row.size));
        std::vector<std::size_t> calls;
        EXPECT_EQ(hashfile(path, row.algo, [&](std::size_t n) { calls.push_back(n); }), row.hex)
            << row.algo << " " << row.size;
        EXPECT_EQ(calls, row.blocks) << row.algo << " " << row.size;
        // Without a callback the digest is the same.
        EXPECT_EQ(hashfile(path, row.algo, nullptr), row.hex);
    }
}

TEST_F(HashfileTest, UnknownAlgorithmFailsBeforeOpening) {
    for (const char* algo : {"MD5", "Blake3", "sha-512", "sha1", "", "md5 "}) {
        try {
            hashfile(tmp / "does-not-exist", algo, nullptr);
            ADD_FAILURE() << "no error for " << algo;
        } catch (const SystemError&) {
            ADD_FAILURE() << "opened the file for " << algo;
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), "algo '" + std::string(algo) + "' is unknown.");
        }
    }
}

TEST_F(HashfileTest, MissingFileNamesPathAndReason) {
    const std::string path = tmp / "missing.bin";
    try {
        hashfile(path, "md5", nullptr);
        FAIL() << "no error";
    } catch (const SystemError& e) {
        EXPECT_EQ(e.what(), "open '" + path + "': No such file or directory");
    }
}

TEST_F(HashfileTest, ReadErrorNamesPathAndReason) {
    // Reading /proc/self/mem at offset 0 fails with EIO, even for root.
    const std::string path = tmp / "mem";
    ASSERT_EQ(::symlink("/proc/self/mem", path.c_str()), 0);
    std::vector<std::size_t> calls;
    try {
        hashfile(path, "blake3", [&](std::size_t n) { calls.push_back(n); });
        FAIL() << "no error";
    } catch (const SystemError& e) {
        EXPECT_EQ(e.what(), "read '" + path + "': Input/output error");
    }
    EXPECT_TRUE(calls.empty());
}

TEST(Hashtext, Md5OfText) {
    EXPECT_EQ(hashtext(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(hashtext("{}"), "99914b932bd37a50b983c5e7c90ae93b");
}

}  // namespace
}  // namespace dorvex
