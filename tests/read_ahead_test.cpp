// Reading ahead starts when the caller says the last read waited for the
// disk, and then asks for the next window of files only.
#include "core/read_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "open_temp_dir.h"
#include "test_util.h"

namespace dorvex {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t FILES = 12;

class ReadAheadTest : public test::OpenTempDirTest {
  protected:
    void SetUp() override {
        if (test::on_tmpfs(tmp.path())) GTEST_SKIP() << "tmpfs files are always in memory";
        for (std::size_t i = 0; i < FILES; ++i) {
            _names.push_back("f" + std::to_string(i));
            test::write_file(tmp / _names.back(), std::string(65536, static_cast<char>('a' + i)));
            test::drop_from_cache(tmp / _names.back());
        }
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
};

TEST_F(ReadAheadTest, StartsOnlyWhenToldTheLastReadWaitedForTheDisk) {
    ReadAhead warm(dir, names());
    warm.before(0, false);
    warm.before(1, false);
    EXPECT_FALSE(cached(2, 100ms));

    // Told before file 1 that file 0 waited: files 2 to 1 + WINDOW come in.
    ReadAhead cold(dir, names());
    cold.before(0, false);
    cold.before(1, true);
    for (std::size_t i = 2; i <= 1 + ReadAhead::WINDOW; ++i) EXPECT_TRUE(cached(i, 2000ms)) << i;
    EXPECT_FALSE(cached(1, 0ms));  // its own read follows: no advice
    EXPECT_FALSE(cached(2 + ReadAhead::WINDOW, 100ms));
}

}  // namespace
}  // namespace dorvex
