// One file hashed in pieces by the spare workers of a pool: every piece runs
// once, failures come back to the owner, and a BLAKE3 digest made of pieces is
// the serial one, whatever the size, the worker count, or a writer that
// shrinks or grows the file while it is read.
#include "core/piece_share.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/result_batch.h"
#include "core/share_channel.h"
#include "platform/blake3_subtree.h"
#include "test_util.h"

namespace dorvex {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t MIB = 1 << 20;

// The idle workers of a pool: each waits in the channel for a directory that
// never comes and helps with every invitation meanwhile, as a worker does,
// until stopped. Their hits are kept.
class Workers {
  public:
    explicit Workers(int n) : channel(_input, _results, n) {
        for (int i = 0; i < n; ++i)
            _threads.emplace_back([this] {
                InputItem item;
                while (channel.take(item) == Take::ITEM) _input.task_done();
            });
    }
    ~Workers() { stop(); }
    void stop() {
        for (std::size_t i = 0; i < _threads.size(); ++i) _input.put_end();
        for (auto& t : _threads) t.join();
        _threads.clear();
    }
    // Once stopped: the hits every helper posted.
    std::vector<std::uint64_t> hits() {
        std::vector<std::uint64_t> out;
        ResultItem r;
        while (_results.take_for(0ms, r) == Take::ITEM)
            out.push_back(std::get<ProgressHit>(r).cbytes);
        return out;
    }

  private:
    WorkQueue<InputItem> _input;
    WorkQueue<ResultItem> _results;

  public:
    ShareChannel channel;

  private:
    std::vector<std::thread> _threads;
};

TEST(PieceShareTest, EveryPieceRunsOnceAndTheLowestFailureComesBack) {
    Workers workers(3);
    PieceShare::Pool pool(workers.channel);
    std::mutex mutex;
    std::multiset<std::size_t> ran;
    std::set<std::thread::id> threads;
    PieceShare::run(
        40,
        [&](std::size_t p, const HitFn&) {
            std::this_thread::sleep_for(1ms);
            std::lock_guard lock(mutex);
            ran.insert(p);
            threads.insert(std::this_thread::get_id());
        },
        nullptr);
    EXPECT_EQ(ran.size(), 40u);
    for (std::size_t p = 0; p < 40; ++p) EXPECT_EQ(ran.count(p), 1u) << p;
    EXPECT_GT(threads.size(), 1u);
    EXPECT_GT(workers.channel.stats().helped_pieces, 0u);

    // Pieces 2 and 5 fail; the slow piece 1 still runs to its end before
    // run returns, and piece 2's failure is the one met.
    std::atomic<bool> slow_done{false};
    try {
        PieceShare::run(
            8,
            [&](std::size_t p, const HitFn&) {
                if (p == 1) {
                    std::this_thread::sleep_for(50ms);
                    slow_done = true;
                }
                if (p == 2 || p == 5) throw std::runtime_error("piece " + std::to_string(p));
            },
            nullptr);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "piece 2");
    }
    EXPECT_TRUE(slow_done);
}

TEST(PieceShareTest, WithoutASpareWorkerTheOwnerRunsEveryPiece) {
    const auto me = std::this_thread::get_id();
    int ran = 0;
    auto piece = [&](std::size_t, const HitFn&) {
        EXPECT_EQ(std::this_thread::get_id(), me);
        ++ran;
    };
    PieceShare::run(5, piece, nullptr);  // no pool at all
    {
        WorkQueue<InputItem> input;
        WorkQueue<ResultItem> results;
        ShareChannel channel(input, results, 1);
        input.put(InputItem{});  // the one worker is busy
        PieceShare::Pool pool(channel);
        PieceShare::run(5, piece, nullptr);
        EXPECT_EQ(channel.waiting(), 0u);
    }
    EXPECT_EQ(ran, 10);
}

// ---- BLAKE3 files in pieces ----

class PieceHashTest : public test::TempDirTest {
  protected:
    // A sparse file of `size` bytes with a few bytes written in every MiB and
    // at its end, so that every piece differs from every other.
    std::string sparse(std::uint64_t size) {
        const std::string path = tmp / ("f" + std::to_string(size));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        for (std::uint64_t at = 0; at < size; at += MIB - 1000) {
            const std::string mark = "mark " + std::to_string(at);
            const std::uint64_t n = std::min<std::uint64_t>(mark.size(), size - at);
            EXPECT_EQ(::pwrite(fd, mark.data(), n, static_cast<off_t>(at)),
                      static_cast<ssize_t>(n));
        }
        EXPECT_EQ(::pwrite(fd, "z", 1, static_cast<off_t>(size - 1)), 1);
        ::close(fd);
        return path;
    }
};

// Sizes next to the least file hashed in pieces (4 pieces of 8 MiB) and to
// piece and block boundaries above it, with 1 to 4 workers: the digest is the
// library's serial one, and the hits of owner and helpers together are the
// serial read's blocks.
TEST_F(PieceHashTest, DigestsAndHitsAreThoseOfASerialRead) {
    if (!Blake3Subtree::AVAILABLE) GTEST_SKIP() << "BLAKE3 built without its sources";
    std::uint64_t helped = 0;
    for (const std::uint64_t size :
         {32 * MIB - 1, 32 * MIB, 32 * MIB + 1, 40 * MIB + 131072 + 5, 48 * MIB + 1000}) {
        const std::string path = sparse(size);
        std::vector<std::uint64_t> serial_hits;
        const std::string want =
            hashfile(path, "blake3", [&](std::size_t n) { serial_hits.push_back(n); });
        std::sort(serial_hits.begin(), serial_hits.end());
        for (int workers = 1; workers <= 4; ++workers) {
            SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(workers) + " workers");
            std::vector<std::uint64_t> hits;
            FileDigest d;
            {
                Workers helpers(workers - 1);
                PieceShare::Pool pool(helpers.channel);
                d = hashfile_settled({AT_FDCWD, path, path}, "blake3",
                                     [&](std::size_t n) { hits.push_back(n); });
                helpers.stop();
                const std::vector<std::uint64_t> more = helpers.hits();
                hits.insert(hits.end(), more.begin(), more.end());
                helped += helpers.channel.stats().helped_pieces;
            }
            EXPECT_EQ(d.hex(), want);
            EXPECT_EQ(d.stamp.size, static_cast<std::int64_t>(size));
            std::sort(hits.begin(), hits.end());
            EXPECT_EQ(hits, serial_hits);
        }
    }
    EXPECT_GT(helped, 0u);
}

// A file whose start is not in memory is read in one stream, which a disk
// serves best, and marked as having waited for the disk.
TEST_F(PieceHashTest, AFileComingFromTheDiskIsReadSerially) {
    if (!Blake3Subtree::AVAILABLE) GTEST_SKIP() << "BLAKE3 built without its sources";
    if (test::on_tmpfs(tmp.path())) GTEST_SKIP() << "tmpfs files are always in memory";
    const std::string path = tmp / "dense";
    std::string content(40 * MIB, '\0');
    for (std::size_t i = 0; i < content.size(); i += 4096) content[i] = static_cast<char>(i >> 12);
    test::write_file(path, content);  // no holes: every block must come from the disk
    const std::string want = hashfile(path, "blake3", nullptr);
    test::drop_from_cache(path);
    Workers helpers(2);
    PieceShare::Pool pool(helpers.channel);
    const FileDigest cold = hashfile_settled({AT_FDCWD, path, path}, "blake3", nullptr);
    EXPECT_EQ(cold.hex(), want);
    EXPECT_TRUE(cold.waited_for_disk);
    EXPECT_EQ(helpers.channel.stats().helped_pieces, 0u);
    // Now in memory: in pieces, and no wait.
    const FileDigest warm = hashfile_settled({AT_FDCWD, path, path}, "blake3", nullptr);
    EXPECT_EQ(warm.hex(), want);
    EXPECT_FALSE(warm.waited_for_disk);
}

// A writer that truncates or extends the file while its pieces are read: the
// file is read again, the digest is that of what the file then holds, and
// the stamp is the one from before that read.
TEST_F(PieceHashTest, AFileShrunkOrGrownDuringTheReadIsReadAgain) {
    if (!Blake3Subtree::AVAILABLE) GTEST_SKIP() << "BLAKE3 built without its sources";
    struct Change {
        const char* what;
        std::uint64_t at;  // bytes read when the writer comes
        std::uint64_t new_size;
    };
    // 40 MiB: four pieces, then 8 MiB read by the owner alone.
    for (const Change c : {Change{"shrunk within the pieces", 4 * MIB, 12 * MIB + 7},
                           Change{"shrunk to a piece's end", 4 * MIB, 24 * MIB},
                           Change{"shrunk to the pieces' end once read", 32 * MIB, 32 * MIB},
                           Change{"grown", 4 * MIB, 50 * MIB + 3}}) {
        SCOPED_TRACE(c.what);
        const std::string path = sparse(40 * MIB);
        test::set_mtime(path, 1600000000);
        static std::atomic<int> changes;
        static std::string changed_path;
        static std::uint64_t at, new_size;
        changes = 0;
        changed_path = path;
        at = c.at;
        new_size = c.new_size;
        const BlockHook writer = [](const std::string&, std::uint64_t done) {
            if (done >= at && changes++ == 0) {
                ASSERT_EQ(::truncate(changed_path.c_str(), static_cast<off_t>(new_size)), 0);
                test::set_mtime(changed_path, 1700000000);
            }
        };
        FileDigest d;
        {
            Workers helpers(2);
            PieceShare::Pool pool(helpers.channel);
            d = hashfile_settled({AT_FDCWD, path, path}, "blake3", nullptr, writer);
        }
        EXPECT_EQ(d.hex(), hashfile(path, "blake3", nullptr));
        EXPECT_EQ(d.stamp.size, static_cast<std::int64_t>(c.new_size));
        EXPECT_EQ(d.stamp.mtime, (FileTime{1700000000, 0}));
    }
}

}  // namespace
}  // namespace dorvex
