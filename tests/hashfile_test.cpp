#include "core/hashfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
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
        std::string algo;
        std::string hex;
        std::vector<std::size_t> blocks;
    };
    // Lines "size algorithm digest blocks", the blocks joined by commas or "-".
    std::vector<Row> rows;
    std::istringstream lines(test::data_file("hash_vectors.txt"));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        Row row;
        std::string blocks;
        ASSERT_TRUE(words >> row.size >> row.algo >> row.hex >> blocks) << line;
        std::istringstream sizes(blocks == "-" ? "" : blocks);
        for (std::string n; std::getline(sizes, n, ',');) row.blocks.push_back(std::stoul(n));
        rows.push_back(row);
    }
    ASSERT_FALSE(rows.empty());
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

// A change made to the file between two blocks of a read, as a writer would
// make it while the file is hashed. Installed for one test at a time.
class BlockHookTest : public HashfileTest {
  protected:
    using Action = std::function<void(std::uint64_t done)>;
    static Action& action() {
        static Action a;
        return a;
    }
    // The hook to hash with: runs the action set by on_block.
    static void hook(const std::string&, std::uint64_t done) { action()(done); }
    void on_block(Action a) { action() = std::move(a); }
    void TearDown() override { action() = nullptr; }

    // Writes `bytes` at `offset` in place and sets the time to `sec`.
    static void scribble(const std::string& path, const std::string& bytes, off_t offset,
                         long long sec) {
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset),
                  static_cast<ssize_t>(bytes.size()));
        ::close(fd);
        test::set_mtime(path, sec);
    }

    static std::string hex_of(const std::string& content) {
        const std::string other =
            (std::filesystem::temp_directory_path() / "dorvex-hook-ref").string();
        test::write_file(other, content);
        std::string hex = hashfile(other, "blake3", nullptr);
        std::filesystem::remove(other);
        return hex;
    }
};

TEST_F(BlockHookTest, AFileWrittenDuringTheReadIsReadAgainWithTheTimeFromBeforeThatRead) {
    const std::string path = tmp / "f";
    std::string content = pattern(2 * BLOCKSIZE);
    test::write_file(path, content);
    test::set_mtime(path, 1600000000);
    int writes = 0;
    // 16 bytes land in the second block while the first is being digested.
    on_block([&](std::uint64_t done) {
        if (done == BLOCKSIZE && writes++ == 0)
            scribble(path, "sixteen bytes!!!", BLOCKSIZE, 1700000000);
    });
    std::vector<std::size_t> calls;
    const FileDigest d = hashfile_settled(
        {AT_FDCWD, path, path}, "blake3", [&](std::size_t n) { calls.push_back(n); }, hook);
    content.replace(BLOCKSIZE, 16, "sixteen bytes!!!");
    EXPECT_EQ(d.hex(), hex_of(content));
    EXPECT_EQ(d.stamp.mtime, (FileTime{1700000000, 0}));
    EXPECT_EQ(d.stamp.size, static_cast<std::int64_t>(2 * BLOCKSIZE));
    EXPECT_FALSE(d.time_pending);  // the write showed its time
    // Each read reports its blocks.
    EXPECT_EQ(calls, (std::vector<std::size_t>{BLOCKSIZE, BLOCKSIZE, BLOCKSIZE, BLOCKSIZE}));
}

// A small file's read ends at the size its stamp gave, without a read that
// meets the end; bytes appended then, even under the same time, still change
// the stamp and the file is read again.
TEST_F(BlockHookTest, AFileGrownAfterItsLastReadUnderTheSameTimeIsReadAgain) {
    const std::string path = tmp / "f";
    const std::string content = pattern(100);
    test::write_file(path, content);
    test::set_mtime(path, 1600000000);
    int writes = 0;
    on_block([&](std::uint64_t done) {
        if (done == 100 && writes++ == 0) scribble(path, "tail", 100, 1600000000);
    });
    const FileDigest d = hashfile_settled({AT_FDCWD, path, path}, "blake3", nullptr, hook);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(d.hex(), hex_of(content + "tail"));
    EXPECT_EQ(d.stamp.size, 104);
}

// A truncation that has not yet set the file's time: the stamp moved under
// the old time, and the digest says so.
TEST_F(BlockHookTest, AStampThatMovesUnderItsOldTimeIsTold) {
    const std::string path = tmp / "f";
    const std::string content = pattern(2 * BLOCKSIZE);
    test::write_file(path, content);
    test::set_mtime(path, 1600000000);
    on_block([&](std::uint64_t done) {
        if (done != BLOCKSIZE) return;
        ASSERT_EQ(::truncate(path.c_str(), BLOCKSIZE), 0);
        test::set_mtime(path, 1600000000);
    });
    const FileDigest d = hashfile_settled({AT_FDCWD, path, path}, "blake3", nullptr, hook);
    EXPECT_EQ(d.hex(), hex_of(content.substr(0, BLOCKSIZE)));
    EXPECT_EQ(d.stamp.size, static_cast<std::int64_t>(BLOCKSIZE));
    EXPECT_TRUE(d.time_pending);
}

TEST_F(BlockHookTest, AFileThatNeverHoldsStillIsReadABoundedNumberOfTimes) {
    const std::string path = tmp / "f";
    const std::string content = pattern(100);
    test::write_file(path, content);
    test::set_mtime(path, 1600000000);
    std::vector<std::string> states = {content};
    // Every read ends with a write: no read ever sees a still file.
    on_block([&](std::uint64_t) {
        std::string next = states.back();
        next[0] = static_cast<char>('a' + states.size());
        states.push_back(next);
        scribble(path, next.substr(0, 1), 0, 1700000000 + static_cast<long long>(states.size()));
    });
    const FileDigest d = hashfile_settled({AT_FDCWD, path, path}, "md5", nullptr, hook);
    ASSERT_EQ(states.size(), static_cast<std::size_t>(MAX_READS) + 1);
    // The last read saw the state the second-last write left, and the time is
    // the one that write set: the digest and the time belong together.
    EXPECT_EQ(d.hex(), hashtext(states[MAX_READS - 1]));
    EXPECT_EQ(d.stamp.mtime, (FileTime{1700000000 + MAX_READS, 0}));
}

TEST_F(HashfileTest, SettledHashOfAStillFileIsOneReadWithItsStamp) {
    const std::string path = tmp / "f";
    test::write_file(path, "alpha");
    test::set_mtime(path, 1700000000, 123456789);
    std::vector<std::size_t> calls;
    const FileDigest d =
        hashfile_settled({AT_FDCWD, path, path}, "md5", [&](std::size_t n) { calls.push_back(n); });
    EXPECT_EQ(d.hex(), "2c1743a391305fbf367df8e4f069f9f9");
    EXPECT_EQ(d.stamp.mtime, (FileTime{1700000000, 123456789}));
    EXPECT_EQ(d.stamp.size, 5);
    EXPECT_EQ(calls, std::vector<std::size_t>{5});
    // Relative to an open directory.
    const int dir = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    EXPECT_EQ(hashfile_settled({dir, "f", "shown/f"}, "md5", nullptr).hex(), d.hex());
    ::close(dir);
}

// What stands at the name when it is read, once it is no longer the regular
// file that was listed: never a hang, always the error of a vanished file.
TEST_F(HashfileTest, SettledHashRefusesWhatIsNoLongerARegularFile) {
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);  // no writer: a plain open would block
    ASSERT_EQ(::symlink("/dev/zero", (tmp / "zero").c_str()), 0);  // endless
    std::filesystem::create_directory(tmp / "dir");
    ASSERT_EQ(::symlink("nowhere", (tmp / "dangling").c_str()), 0);
    for (const char* name : {"fifo", "zero", "dir", "dangling", "missing"}) {
        const std::string path = tmp / name;
        test::expect_system_error(
            [&] {
                hashfile_settled({AT_FDCWD, path, path}, "md5", nullptr);
            },
            "stat '" + path + "': No such file or directory");
    }
    // An unknown algorithm is reported for a file that is there.
    test::write_file(tmp / "f", "x");
    try {
        hashfile_settled({AT_FDCWD, tmp / "f", "f"}, "sha1", nullptr);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.what(), std::string("algo 'sha1' is unknown."));
    }
}

// As a user without root's rights, who may enter the directory.
TEST_F(HashfileTest, SettledHashNamesAFileThatCannotBeOpened) {
    const std::string path = tmp / "locked";
    test::write_file(path, "x");
    ::chmod(path.c_str(), 0);
    ::chmod(tmp.path().c_str(), 0755);
    EXPECT_EQ(test::as_unprivileged([&] {
                  try {
                      hashfile_settled({AT_FDCWD, path, path}, "md5", nullptr);
                      return std::string("no error");
                  } catch (const SystemError& e) {
                      return std::string(e.what());
                  }
              }),
              "open '" + path + "': Permission denied");
}

// What turns on reading ahead in a directory: a read that had to wait.
TEST_F(HashfileTest, TellsWhetherTheLastFileHadToComeFromTheDisk) {
    if (test::on_tmpfs(tmp.path())) GTEST_SKIP() << "tmpfs files are always in memory";
    const std::string path = tmp / "f";
    test::write_file(path, pattern(3 * BLOCKSIZE));
    EXPECT_FALSE(hashfile_settled({AT_FDCWD, path, path}, "md5", nullptr).waited_for_disk);
    // Written to the disk and dropped from memory, it has to be read again.
    test::drop_from_cache(path);
    const FileDigest cold = hashfile_settled({AT_FDCWD, path, path}, "md5", nullptr);
    EXPECT_TRUE(cold.waited_for_disk);
    EXPECT_EQ(cold.hex(), hashfile(path, "md5", nullptr));
}

TEST(Hashtext, Md5OfText) {
    EXPECT_EQ(hashtext(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(hashtext("{}"), "99914b932bd37a50b983c5e7c90ae93b");
}

}  // namespace
}  // namespace dorvex
