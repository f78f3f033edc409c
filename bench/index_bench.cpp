// Reading (with the integrity check) and writing an index of 100,000 entries
// with realistic names: mostly ASCII, some accented, a few bytes that are not
// UTF-8. Each should take well under 0.2 s. The peak_x counters give the
// peak heap in use during one call, as a multiple of the index file's size.
// The same 100,000 entries are also read as 1,000 indexes of 100, one after
// another, the shape of a tree of many small directories. Every reading case
// counts entries as items, so items_per_second compares the two shapes.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "core/index_file.h"

namespace {

// g_in_use holds the bytes currently held through the replaced operators, measured by
// malloc_usable_size (the real block size, not the request). g_peak is its high-water mark.
std::atomic<std::size_t> g_in_use{0};
std::atomic<std::size_t> g_peak{0};

void* counted_alloc(std::size_t n) {
    // A zero-byte request is rounded up to 1 byte, so malloc never gets 0 and each allocation
    // returns its own block.
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    const std::size_t now = g_in_use += malloc_usable_size(p);
    std::size_t peak = g_peak.load(std::memory_order_relaxed);
    // The compare-exchange raises g_peak only while now is higher. A failed exchange reloads peak,
    // so the loop ends once peak is at least now, whichever thread set it.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void counted_free(void* p) {
    if (p == nullptr) return;
    // The same usable size that was added is subtracted here, so g_in_use returns to its earlier
    // value once everything is freed.
    g_in_use -= malloc_usable_size(p);
    std::free(p);
}

}  // namespace

// These replace the global operators, so every new and delete in the program is counted, including
// those inside the benchmark library. The sized forms ignore the size because the usable size is
// what was added.
void* operator new(std::size_t n) {
    return counted_alloc(n);
}
void* operator new[](std::size_t n) {
    return counted_alloc(n);
}
void operator delete(void* p) noexcept {
    counted_free(p);
}
void operator delete[](void* p) noexcept {
    counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    counted_free(p);
}

namespace {

using namespace dorvex;

constexpr int ENTRIES = 100000;
// The many-small-indexes shape: SMALL_FILES indexes of SMALL_ENTRIES each.
constexpr int SMALL_FILES = 1000;
// 100000 / 1000 gives 100 entries per small index.
constexpr int SMALL_ENTRIES = ENTRIES / SMALL_FILES;

// Each character advances seed once and takes a 4-bit slice of it, so the same seed always gives
// the same string.
std::string hex_digest(unsigned seed, std::size_t length) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string h(length, '0');
    for (std::size_t i = 0; i < length; ++i) {
        seed = seed * 1103515245u + 12345u;
        h[i] = DIGITS[(seed >> 16) & 0xF];
    }
    return h;
}

std::string file_name(int i) {
    char buf[96];
    // Only remainders 0 to 4 get special names; the other 15 of every 20 use the IMG form. For
    // example, i = 23 takes case 3, and i = 25 gives "IMG_00000025.jpg".
    switch (i % 20) {
        case 0:
            std::snprintf(buf, sizeof buf, "\xC3\x89t\xC3\xA9 \xC3\xA0 Paris %05d.jpg", i);
            break;
        case 1:
            std::snprintf(buf, sizeof buf,
                          "M\xC3\xBCller \xC3\x9C"
                          "bersicht %d.xlsx",
                          i);
            break;
        case 2:
            std::snprintf(buf, sizeof buf, "\xE5\x86\x99\xE7\x9C\x9F_%d.png", i);
            break;
        case 3:
            std::snprintf(buf, sizeof buf, "caf\xE9 %d.txt", i);
            break;  // Latin-1, not UTF-8
        case 4:
            std::snprintf(buf, sizeof buf, "report-2023-%d (final).pdf", i);
            break;
        default:
            std::snprintf(buf, sizeof buf, "IMG_%08d.jpg", i);
            break;
    }
    return buf;
}

const IndexMap& sample_map() {
    static const IndexMap map = [] {
        IndexMap m;
        for (int i = 0; i < ENTRIES; ++i) {
            // Every tenth entry is md5 with 32 hex digits; the rest are blake3 with 64. The time
            // value grows by 7919 per entry.
            const bool md5 = i % 10 == 0;
            m.set(file_name(i),
                  IndexEntry::computed(1700000000000 + 7919LL * i, md5 ? "md5" : "blake3",
                                       hex_digest(i, md5 ? 32 : 64)));
        }
        return m;
    }();
    return map;
}

const std::string& sample_bytes() {
    // The serialized bytes are made once. Their size is the denominator of every peak_x and
    // held_x.
    static const std::string bytes = IndexFile::serialize(sample_map());
    return bytes;
}

// Peak heap above what was in use before, over the file size.
template <typename F>
double peak_ratio(F&& call) {
    const std::size_t before = g_in_use.load();
    // Resetting the peak to the current use means only growth during call counts. For example, a
    // 10 MB file whose call raises use 25 MB above before gives 2.5.
    g_peak = before;
    call();
    return static_cast<double>(g_peak.load() - before) / static_cast<double>(sample_bytes().size());
}

void BM_IndexParse(benchmark::State& state) {
    const std::string& bytes = sample_bytes();
    // The peak is measured in one untimed call before the loop, so the counting does not disturb
    // the timed iterations.
    const double ratio =
        peak_ratio([&] { benchmark::DoNotOptimize(IndexFile::parse(bytes, "x")); });
    for (auto _ : state) {
        IndexFile f = IndexFile::parse(bytes, "bench/.dorvex");
        if (!f.intact || f.entries.size() != ENTRIES) state.SkipWithError("index did not verify");
        benchmark::DoNotOptimize(f);
    }
    state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
    state.counters["peak_x"] = ratio;
    state.SetItemsProcessed(state.iterations() * ENTRIES);
}

void BM_IndexRead(benchmark::State& state) {
    const std::string path =
        (std::filesystem::temp_directory_path() / "dorvex-index-bench.dorvex").string();
    std::ofstream(path, std::ios::binary) << sample_bytes();
    // AT_FDCWD with an empty directory name makes path resolve as given; here the path is the
    // absolute temporary path.
    const FileRef file = DirRef{AT_FDCWD, ""}.at(path);
    const double ratio = peak_ratio([&] { benchmark::DoNotOptimize(IndexFile::read(file)); });
    for (auto _ : state) {
        IndexFile f = IndexFile::read(file);
        if (!f.intact || f.entries.size() != ENTRIES) state.SkipWithError("index did not verify");
        benchmark::DoNotOptimize(f);
    }
    std::filesystem::remove(path);
    state.counters["peak_x"] = ratio;
    state.SetItemsProcessed(state.iterations() * ENTRIES);
}

// The sample's entries cut into indexes of SMALL_ENTRIES, in order.
const std::vector<std::string>& small_indexes() {
    // This walks sample_map in the map's own order, taking 1000 consecutive runs of 100. That uses
    // exactly all 100,000 entries, so the iterator stops at the map's end.
    static const std::vector<std::string> files = [] {
        std::vector<std::string> out;
        auto it = sample_map().begin();
        for (int f = 0; f < SMALL_FILES; ++f) {
            IndexMap m;
            for (int i = 0; i < SMALL_ENTRIES; ++i, ++it) m.set(it->first, it->second);
            out.push_back(IndexFile::serialize(m));
        }
        return out;
    }();
    return files;
}

void BM_SmallIndexParse(benchmark::State& state) {
    const std::vector<std::string>& files = small_indexes();
    for (auto _ : state) {
        for (const std::string& bytes : files) {
            IndexFile f = IndexFile::parse(bytes, "bench/.dorvex");
            if (!f.intact || f.entries.size() != SMALL_ENTRIES)
                state.SkipWithError("index did not verify");
            benchmark::DoNotOptimize(f);
        }
    }
    // Each iteration counts all ENTRIES as items, so items_per_second compares directly with
    // BM_IndexParse and BM_IndexRead.
    state.SetItemsProcessed(state.iterations() * ENTRIES);
}

// From files, as a run reads them: open, read in pieces, close.
void BM_SmallIndexRead(benchmark::State& state) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / "dorvex-small-index-bench";
    std::filesystem::create_directories(dir);
    std::vector<std::string> paths;
    for (const std::string& bytes : small_indexes()) {
        // The files are named 0 to 999 after their position, in one directory that is removed
        // after the loop.
        paths.push_back((dir / std::to_string(paths.size())).string());
        std::ofstream(paths.back(), std::ios::binary) << bytes;
    }
    for (auto _ : state) {
        for (const std::string& path : paths) {
            IndexFile f = IndexFile::read(DirRef{AT_FDCWD, ""}.at(path));
            if (!f.intact || f.entries.size() != SMALL_ENTRIES)
                state.SkipWithError("index did not verify");
            benchmark::DoNotOptimize(f);
        }
    }
    std::filesystem::remove_all(dir);
    state.SetItemsProcessed(state.iterations() * ENTRIES);
}

// BM_IndexSerialize sets no item count, so it reports only time and peak_x.
void BM_IndexSerialize(benchmark::State& state) {
    const IndexMap& map = sample_map();
    const double ratio = peak_ratio([&] { benchmark::DoNotOptimize(IndexFile::serialize(map)); });
    for (auto _ : state) benchmark::DoNotOptimize(IndexFile::serialize(map));
    state.counters["peak_x"] = ratio;
}

// For scale: the resident map itself, over the file size.
void BM_IndexMapFootprint(benchmark::State& state) {
    double ratio = 0;
    for (auto _ : state) {
        const std::size_t before = g_in_use.load();
        // f is still alive when g_in_use is read, so held_x measures everything that parse leaves
        // allocated. The value from the last of the three iterations is reported.
        IndexFile f = IndexFile::parse(sample_bytes(), "x");
        ratio = static_cast<double>(g_in_use.load() - before) /
                static_cast<double>(sample_bytes().size());
        benchmark::DoNotOptimize(f);
    }
    state.counters["held_x"] = ratio;
}

BENCHMARK(BM_IndexParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallIndexParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallIndexRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexSerialize)->Unit(benchmark::kMillisecond);
// Three fixed iterations are enough, since held_x is taken from a single parse and does not depend
// on timing.
BENCHMARK(BM_IndexMapFootprint)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
