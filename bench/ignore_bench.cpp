// Ignore-rule questions for one directory of 10,000 names under a chain of
// five levels with 20 patterns each (the target is well under 50 ms a pass).
// Decoding the names alone is measured beside it as a reference.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/ignore.h"
#include "platform/file_system.h"
#include "platform/name_codec.h"
#include "platform/path.h"

namespace {

using namespace dorvex;

// Each level is one nested directory with its own ignore file, so a question walks a chain of
// LEVELS Ignore objects.
constexpr int LEVELS = 5;
constexpr int NAMES = 10000;

// A mix of the usual kinds: suffixes, exact names, rooted names, sets, paths.
std::string ignore_file(int level) {
    const std::string n = std::to_string(level);
    const std::vector<std::string> patterns = {
        "*.tmp" + n,   "*.bak",        "*~",           "*.swp",       "Thumbs.db",
        "desktop.ini", "/build" + n,   "node_modules", "*.[oa]",      "cache/*",
        "*/logs/*",    "[Dd]ebug" + n, "x?y*z",        "*.log.[0-9]", "core",
        "*.pyc",       "__pycache__",  "tmp[!a-z]*",   "/IMG_9*" + n, "a/b/c/*.raw",
    };
    std::string text = "# rules of level " + n + "\n";
    for (const std::string& p : patterns) text += p + "\n";
    return text;
}

// The six forms cycle by i % 6; for example, i = 3 gives "file3.tmp" and i = 4 gives "src_4.o".
std::vector<std::string> names() {
    std::vector<std::string> out;
    out.reserve(NAMES);
    const char* forms[] = {"IMG_%05d.JPG", "holiday photo %d.jpeg", "report-%d.pdf", "file%d.tmp",
                           "src_%d.o",     "notes %d (copy).txt"};
    char buffer[64];
    for (int i = 0; i < NAMES; ++i) {
        std::snprintf(buffer, sizeof buffer, forms[i % 6], i);
        out.emplace_back(buffer);
    }
    return out;
}

// Tree builds a fresh temporary tree with mkdtemp. Each Ignore is built while its directory's
// descriptor is open, and it gets the previous level's Ignore as its parent. leaf ends as the
// deepest level's Ignore.
class Tree {
  public:
    Tree() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "dorvex-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        _root = tmpl;
        std::string dir = _root;
        for (int level = 0; level < LEVELS; ++level) {
            // Level 0 is the temporary root itself; levels 1 to 4 are level1 through level4, each
            // inside the one before.
            if (level > 0) dir = join_path(dir, "level" + std::to_string(level));
            std::filesystem::create_directories(dir);
            std::ofstream(join_path(dir, ".dorvexignore")) << ignore_file(level);
            const FileDescriptor fd = open_directory(dir);
            // At level 0, leaf is still empty, so the root's Ignore gets no parent.
            leaf = std::make_shared<const Ignore>(context, DirRef{fd.get(), dir}, leaf);
        }
    }
    ~Tree() {
        // The Ignore chain is released before its directories are removed. remove_all takes an
        // error_code, so a failed cleanup does not throw from the destructor.
        leaf.reset();
        std::error_code ec;
        std::filesystem::remove_all(_root, ec);
    }

    // context is declared before leaf, so it is built first and destroyed after every Ignore that
    // was given it.
    Context context;
    std::shared_ptr<const Ignore> leaf;

  private:
    std::string _root;
};

void BM_ShouldIgnoreDirectory(benchmark::State& state) {
    Tree tree;
    const std::vector<std::string> all = names();
    std::size_t ignored = 0;
    for (auto _ : state) {
        ignored = 0;
        // The bool results are added up, so ignored counts the names that any rule in the chain
        // matched.
        for (const std::string& name : all) ignored += tree.leaf->should_ignore(name);
        benchmark::DoNotOptimize(ignored);
    }
    state.counters["ignored"] = static_cast<double>(ignored);
    // kIsIterationInvariantRate multiplies NAMES by the iteration count and divides by the time,
    // giving names per second.
    state.counters["names/s"] = benchmark::Counter(static_cast<double>(NAMES),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ShouldIgnoreDirectory)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Reference: only turning the names into characters, which every question does.
void BM_DecodeNamesOnly(benchmark::State& state) {
    const std::vector<std::string> all = names();
    for (auto _ : state) {
        for (const std::string& name : all) benchmark::DoNotOptimize(decode_name(name));
    }
}
BENCHMARK(BM_DecodeNamesOnly)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
