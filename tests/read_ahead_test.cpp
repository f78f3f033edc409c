// Reading ahead starts when the caller says the last read waited for the
// disk, and then asks for the next window of files only.
#include "core/read_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace dorvex {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t FILES = 12;

class ReadAheadTest : public test::TempDirTest {
  protected:
    void SetUp() override {
        struct statfs fs;
        ASSERT_EQ(::statfs(tmp.path().c_str(), &fs), 0);
        if (fs.f_type == TMPFS_MAGIC) GTEST_SKIP() << "tmpfs files are always in memory";
        for (std::size_t i = 0; i < FILES; ++i) {
            _names.push_back("f" + std::to_string(i));
            test::write_file(tmp / _names.back(), std::string(65536, static_cast<char>('a' + i)));
            const int fd = ::open((tmp / _names.back()).c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::fdatasync(fd), 0);
            ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
            ::close(fd);
        }
        _dirfd = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(_dirfd, 0);
    }
    void TearDown() override {
        if (_dirfd >= 0) ::close(_dirfd);
    }

    // Whether the first page of file i is in memory, within `wait`.
    bool cached(std::size_t i, std::chrono::milliseconds wait) const {
        const int fd = ::open((tmp / _names[i]).c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        void* map = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        EXPECT_NE(map, MAP_FAILED);
        unsigned char page = 0;
        const auto until = std::chrono::steady_clock::now() + wait;
        do {
            EXPECT_EQ(::mincore(map, 4096, &page), 0);
            if (page & 1) break;
            std::this_thread::sleep_for(5ms);
        } while (std::chrono::steady_clock::now() < until);
        ::munmap(map, 4096);
        return page & 1;
    }

    std::vector<const std::string*> names() const {
        std::vector<const std::string*> out;
        for (const std::string& n : _names) out.push_back(&n);
        return out;
    }

    std::vector<std::string> _names;
    int _dirfd = -1;
};

TEST_F(ReadAheadTest, StartsOnlyWhenToldTheLastReadWaitedForTheDisk) {
    ReadAhead warm(DirRef{_dirfd, tmp.path()}, names());
    warm.before(0, false);
    warm.before(1, false);
    EXPECT_FALSE(cached(2, 100ms));

    // Told before file 1 that file 0 waited: files 2 to 1 + WINDOW come in.
    ReadAhead cold(DirRef{_dirfd, tmp.path()}, names());
    cold.before(0, false);
    cold.before(1, true);
    for (std::size_t i = 2; i <= 1 + ReadAhead::WINDOW; ++i) EXPECT_TRUE(cached(i, 2000ms)) << i;
    EXPECT_FALSE(cached(1, 0ms));  // its own read follows: no advice
    EXPECT_FALSE(cached(2 + ReadAhead::WINDOW, 100ms));
}

}  // namespace
}  // namespace dorvex
