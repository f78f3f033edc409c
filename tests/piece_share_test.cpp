// One file hashed in pieces by the spare workers of a pool: every piece runs
// once, failures come back to the owner, and a BLAKE3 digest made of pieces is
// the serial one, whatever the size, the worker count, or a writer that
// shrinks or grows the file while it is read.
#include "core/piece_share.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/statfs.h>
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
#include "platform/blake3_subtree.h"
#include "test_util.h"

namespace dorvex {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t MIB = 1 << 20;

// Plays the idle workers of a pool: each takes invitations from the queue
// and helps, as a worker's loop does, until stopped. Their hits are kept.
class Workers {
  public:
    Workers(WorkQueue<InputItem>& queue, int n) : _queue(queue) {
        for (int i = 0; i < n; ++i)
            _threads.emplace_back([this] {
                InputItem item;
                while (_queue.take(item) == Take::ITEM) {
                    WorkQueue<ResultItem> results;
                    {
                        ResultBatch hits(results);
                        item.share->help(hits);
                    }
                    item = InputItem{};
                    _queue.task_done();
                    std::lock_guard lock(_mutex);
                    ResultItem r;
                    while (results.take_for(0ms, r) == Take::ITEM)
                        _hits.push_back(std::get<ProgressHit>(r).cbytes);
                }
            });
    }
    ~Workers() { stop(); }
    void stop() {
        for (std::size_t i = 0; i < _threads.size(); ++i) _queue.put_end();
        for (auto& t : _threads) t.join();
        _threads.clear();
    }
    // Once stopped: the hits every helper posted.
    std::vector<std::uint64_t> hits() {
        std::lock_guard lock(_mutex);
        return _hits;
    }

  private:
    WorkQueue<InputItem>& _queue;
    std::vector<std::thread> _threads;
    std::mutex _mutex;
    std::vector<std::uint64_t> _hits;
};

TEST(PieceShareTest, EveryPieceRunsOnceAndTheLowestFailureComesBack) {
    WorkQueue<InputItem> queue;
    Workers workers(queue, 3);
    PieceShare::Pool pool(queue, 3);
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
    WorkQueue<InputItem> queue;
    const auto me = std::this_thread::get_id();
    int ran = 0;
    auto piece = [&](std::size_t, const HitFn&) {
        EXPECT_EQ(std::this_thread::get_id(), me);
        ++ran;
    };
    PieceShare::run(5, piece, nullptr);  // no pool at all
    {
        PieceShare::Pool pool(queue, 1);
        queue.put(InputItem{});  // the one worker is busy
        PieceShare::run(5, piece, nullptr);
        EXPECT_EQ(queue.unfinished(), 1u);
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
    const std::uint64_t helped_before = PieceShare::helped_pieces();
    for (const std::uint64_t size :
         {32 * MIB - 1, 32 * MIB, 32 * MIB + 1, 40 * MIB + 131072 + 5, 48 * MIB + 1000}) {
        const std::string path = sparse(size);
        std::vector<std::uint64_t> serial_hits;
        const std::string want =
            hashfile(path, "blake3", [&](std::size_t n) { serial_hits.push_back(n); });
        std::sort(serial_hits.begin(), serial_hits.end());
        for (int workers = 1; workers <= 4; ++workers) {
            SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(workers) + " workers");
            WorkQueue<InputItem> queue;
            std::vector<std::uint64_t> hits;
            FileDigest d;
            {
                Workers helpers(queue, workers - 1);
                PieceShare::Pool pool(queue, workers - 1);
                d = hashfile_settled(AT_FDCWD, path, path, "blake3",
                                     [&](std::size_t n) { hits.push_back(n); });
                helpers.stop();
                const std::vector<std::uint64_t> more = helpers.hits();
                hits.insert(hits.end(), more.begin(), more.end());
            }
            EXPECT_EQ(d.hex(), want);
            EXPECT_EQ(d.stamp.size, static_cast<std::int64_t>(size));
            std::sort(hits.begin(), hits.end());
            EXPECT_EQ(hits, serial_hits);
        }
    }
    EXPECT_GT(PieceShare::helped_pieces(), helped_before);
}

// A file whose start is not in memory is read in one stream, which a disk
// serves best, and marked as having waited for the disk.
TEST_F(PieceHashTest, AFileComingFromTheDiskIsReadSerially) {
    if (!Blake3Subtree::AVAILABLE) GTEST_SKIP() << "BLAKE3 built without its sources";
    struct statfs fs;
    ASSERT_EQ(::statfs(tmp.path().c_str(), &fs), 0);
    if (fs.f_type == TMPFS_MAGIC) GTEST_SKIP() << "tmpfs files are always in memory";
    const std::string path = tmp / "dense";
    std::string content(40 * MIB, '\0');
    for (std::size_t i = 0; i < content.size(); i += 4096) content[i] = static_cast<char>(i >> 12);
    test::write_file(path, content);  // no holes: every block must come from the disk
    const std::string want = hashfile(path, "blake3", nullptr);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fdatasync(fd), 0);
    ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
    ::close(fd);
    WorkQueue<InputItem> queue;
    Workers helpers(queue, 2);
    PieceShare::Pool pool(queue, 2);
    const std::uint64_t helped_before = PieceShare::helped_pieces();
    EXPECT_EQ(hashfile_settled(AT_FDCWD, path, path, "blake3", nullptr).hex(), want);
    EXPECT_TRUE(last_read_waited_for_disk());
    EXPECT_EQ(PieceShare::helped_pieces(), helped_before);
    // Now in memory: in pieces, and no wait.
    EXPECT_EQ(hashfile_settled(AT_FDCWD, path, path, "blake3", nullptr).hex(), want);
    EXPECT_FALSE(last_read_waited_for_disk());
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
        set_block_hook([](const std::string&, std::uint64_t done) {
            if (done >= at && changes++ == 0) {
                ASSERT_EQ(::truncate(changed_path.c_str(), static_cast<off_t>(new_size)), 0);
                test::set_mtime(changed_path, 1700000000);
            }
        });
        WorkQueue<InputItem> queue;
        FileDigest d;
        {
            Workers helpers(queue, 2);
            PieceShare::Pool pool(queue, 2);
            d = hashfile_settled(AT_FDCWD, path, path, "blake3", nullptr);
        }
        set_block_hook(nullptr);
        EXPECT_EQ(d.hex(), hashfile(path, "blake3", nullptr));
        EXPECT_EQ(d.stamp.size, static_cast<std::int64_t>(c.new_size));
        EXPECT_EQ(d.stamp.mtime, (FileTime{1700000000, 0}));
    }
}

}  // namespace
}  // namespace dorvex
