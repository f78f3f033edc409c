// hashfile against a bare loop over each digest library (the same 128 KiB
// reads, the library's update call and nothing else) on a 1 GiB file held in
// the page cache. hashfile should reach at least 95% of the bare loop.
#include <benchmark/benchmark.h>
#include <blake3.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/hashfile.h"
#include "platform/error.h"
#include "platform/file_descriptor.h"

namespace {

using dorvex::BLOCKSIZE;
using dorvex::FileDescriptor;
using dorvex::SystemError;

// FILE_SIZE is 2^30 = 1,073,741,824 bytes. It sets how much make_input writes: 1024 blocks of 1
// MiB. It is also the byte count each benchmark reports and the numerator of every MB/s in the
// closing table.
constexpr std::uint64_t FILE_SIZE = std::uint64_t{1} << 30;
// The order here is the order of the digest check, of registration and of the table rows.
// bare_digest sends any name other than "blake3" and "md5" to SHA-512.
const char* const ALGOS[] = {"md5", "sha512", "blake3"};

// An empty DORVEX_BENCH_DIR counts as unset, the same as a missing one.
std::string bench_dir() {
    const char* dir = std::getenv("DORVEX_BENCH_DIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp/dorvex-bench";
}

// Fills a block with reproducible noise (splitmix64).
void fill_random(std::vector<unsigned char>& block, std::uint64_t& state) {
    // The loop fills only whole 8-byte groups, and the 1 MiB blocks divide evenly, so every byte
    // is written. state keeps advancing across calls, so the whole file is one reproducible
    // sequence that starts from state 1.
    for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        // The bytes of z are stored lowest first by shifting, so the file is the same on hosts of
        // either byte order.
        for (int b = 0; b < 8; ++b) block[i + b] = static_cast<unsigned char>(z >> (8 * b));
    }
}

// The 1 GiB input, made once and kept for later runs.
std::string make_input() {
    const std::string dir = bench_dir();
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/hash-1GiB.bin";
    std::error_code ec;
    // When the file is missing, the error_code overload reports failure and returns a value that
    // is not FILE_SIZE, so the file is rewritten. A file of any other size is rewritten too.
    if (std::filesystem::file_size(path, ec) == FILE_SIZE) return path;
    std::fprintf(stderr, "writing %s\n", path.c_str());
    // Writing goes to a .partial name and is renamed only after the stream closes without error.
    // An interrupted run therefore never leaves a file at path.
    const std::string partial = path + ".partial";
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    std::vector<unsigned char> block(1 << 20);
    std::uint64_t state = 1;
    for (std::uint64_t done = 0; done < FILE_SIZE; done += block.size()) {
        fill_random(block, state);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<long>(block.size()));
    }
    out.close();
    // The stream state checked after close covers a failure in any of the 1024 writes as well as
    // in the close itself.
    if (!out) throw SystemError("write", partial, errno);
    std::filesystem::rename(partial, path);
    return path;
}

const std::string& input() {
    // This is a function-local static, so the input is made or checked on the first call only.
    // Every benchmark and check after that reuses the path.
    static const std::string path = make_input();
    return path;
}

// The same reading technique as hashfile: open, sequential advice, full blocks.
template <class Update>
void read_blocks(const std::string& path, Update update) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.is_open()) throw SystemError("open", path, errno);
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // The buffer is thread_local and static, so each thread allocates it once and reuses it for
    // every file. No allocation then falls inside the timed reads.
    static thread_local std::unique_ptr<unsigned char[]> buf(new unsigned char[BLOCKSIZE]);
    for (;;) {
        std::size_t got = 0;
        // Short reads are joined until the block is full or end of file is reached. For example,
        // two 64 KiB reads make one 128 KiB update, so the library always sees full blocks except
        // the last one.
        while (got < BLOCKSIZE) {
            const ssize_t n = ::read(fd.get(), buf.get() + got, BLOCKSIZE - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw SystemError("read", path, errno);
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        // got is 0 only when the first read of a new block hits end of file. The short final block
        // has already been passed to update on the previous turn.
        if (got == 0) return;
        update(buf.get(), got);
    }
}

std::string bare_digest(const std::string& path, const std::string& algo) {
    // EVP_MAX_MD_SIZE bytes also hold BLAKE3_OUT_LEN bytes, so one buffer serves both branches.
    unsigned char out[EVP_MAX_MD_SIZE];
    if (algo == "blake3") {
        blake3_hasher hasher;
        blake3_hasher_init(&hasher);
        read_blocks(path, [&](const unsigned char* p, std::size_t n) {
            blake3_hasher_update(&hasher, p, n);
        });
        blake3_hasher_finalize(&hasher, out, BLAKE3_OUT_LEN);
        // The raw digest bytes are returned, not hex. check_same_digests turns them into hex
        // before comparing.
        return std::string(reinterpret_cast<char*>(out), BLAKE3_OUT_LEN);
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, algo == "md5" ? EVP_md5() : EVP_sha512(), nullptr);
    read_blocks(path, [&](const unsigned char* p, std::size_t n) { EVP_DigestUpdate(ctx, p, n); });
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, out, &len);
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(out), len);
}

// The per-block callback only counts, so the timing includes hashfile's callback overhead. blocks
// is passed to DoNotOptimize so the counting is kept.
void BM_hashfile(benchmark::State& state, std::string algo) {
    std::uint64_t blocks = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dorvex::hashfile(input(), algo, [&](std::size_t) { ++blocks; }));
    }
    // With Iterations(1), each repetition reports exactly 1 GiB.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_SIZE));
    benchmark::DoNotOptimize(blocks);
}

void BM_bare(benchmark::State& state, std::string algo) {
    for (auto _ : state) benchmark::DoNotOptimize(bare_digest(input(), algo));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_SIZE));
}

// Each field is the median run's accumulated time divided by its iteration count. That is the time
// for one pass over the file.
struct Median {
    double cpu_seconds;   // per 1 GiB
    double real_seconds;  // per 1 GiB
};

// The console output as usual, and the median times of each benchmark kept
// for the closing comparison.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    // Colour is used only when standard output is a terminal.
    MedianReporter() : ConsoleReporter(::isatty(1) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Single repetitions and the other aggregates (mean, stddev) pass straight to the
            // console. Only the median row is stored.
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
            const double n = static_cast<double>(run.iterations);
            // The key is the registered name, such as "hashfile/md5", which is what main looks up
            // later.
            medians[run.run_name.function_name] = {run.cpu_accumulated_time / n,
                                                   run.real_accumulated_time / n};
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, Median> medians;
};

// Mirrors the dispatch of the reference library: AVX-512 needs both avx512f
// and avx512vl; the kernel hides flags whose register state it does not save.
std::string blake3_path() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 is a prefix test: only lines that start with "flags" are examined.
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        std::map<std::string, bool> has;
        for (std::string w; words >> w;) has[w] = true;
        // The checks go from widest to narrowest, and only the first flags line is examined. A
        // flags line without any of these flags gives "portable C".
        if (has["avx512f"] && has["avx512vl"]) return "AVX-512 (avx512f, avx512vl)";
        if (has["avx2"]) return "AVX2";
        if (has["sse4_1"]) return "SSE4.1";
        if (has["sse2"]) return "SSE2";
        return "portable C";
    }
    return "unknown (no flags in /proc/cpuinfo)";
}

void warm_page_cache() {
    const std::string& path = input();
    std::uint64_t sum = 0;
    // The first and last byte of each block are summed so the reads cannot be optimised away. The
    // sum itself has no meaning.
    read_blocks(path, [&](const unsigned char* p, std::size_t n) { sum += p[0] + p[n - 1]; });
    benchmark::DoNotOptimize(sum);
}

// This runs before any timing. A mismatch ends the program with status 1, so no speed is ever
// reported for a wrong digest.
void check_same_digests() {
    for (const char* algo : ALGOS) {
        const std::string bare = bare_digest(input(), algo);
        static constexpr char DIGITS[] = "0123456789abcdef";
        std::string hex;
        // Each byte becomes two lowercase hex digits, high nibble first; for example, 0xa3 becomes
        // "a3".
        for (unsigned char c : bare) hex += {DIGITS[c >> 4], DIGITS[c & 0xf]};
        // A match needs hashfile to return the same lowercase hex string.
        if (hex != dorvex::hashfile(input(), algo, nullptr)) {
            std::fprintf(stderr, "%s: hashfile and the bare loop disagree\n", algo);
            std::exit(1);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Interleaved repetitions spread the noise of a shared machine evenly.
    std::vector<char*> args(argv, argv + argc);
    // The flag is inserted right after the program name, so Initialize parses it like a user flag.
    // args points into interleave, so interleave must outlive the parsing.
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int nargs = static_cast<int>(args.size());
    benchmark::Initialize(&nargs, args.data());
    // Arguments that Initialize did not consume end the program with status 1 before any work.
    if (benchmark::ReportUnrecognizedArguments(nargs, args.data())) return 1;

    std::printf("BLAKE3 SIMD path chosen by the library's dispatch: %s\n", blake3_path().c_str());
    warm_page_cache();
    check_same_digests();  // also leaves the file in the page cache
    using BenchFn = void (*)(benchmark::State&, std::string);
    // The names built from these pairs, "hashfile/<algo>" and "bare/<algo>", are the keys the
    // closing table looks up.
    const std::pair<const char*, BenchFn> kinds[] = {{"hashfile", BM_hashfile}, {"bare", BM_bare}};
    for (const char* algo : ALGOS) {
        for (const auto& [kind, fn] : kinds) {
            // Each benchmark runs one pass per repetition and 7 repetitions. The median that the
            // reporter keeps is the 4th of the 7 sorted times.
            benchmark::RegisterBenchmark((std::string(kind) + "/" + algo).c_str(), fn,
                                         std::string(algo))
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1)
                ->Repetitions(7)
                ->DisplayAggregatesOnly(true);
        }
    }
    // The custom reporter is passed in so medians is filled while the console output still
    // appears.
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // The ratio is taken on CPU time: on a shared machine the wall clock also
    // counts the time other processes held the CPU, which is noise here.
    std::printf("\nmedians of 7, MB = 10^6 bytes; MB/s of CPU time (wall-clock MB/s)\n");
    std::printf("%-8s %22s %22s %7s\n", "algo", "hashfile MB/s", "bare loop MB/s", "ratio");
    for (const char* algo : ALGOS) {
        const auto h = reporter.medians.find(std::string("hashfile/") + algo);
        const auto b = reporter.medians.find(std::string("bare/") + algo);
        // An algorithm is skipped when either of its medians is missing, for example when a
        // benchmark filter excluded one kind.
        if (h == reporter.medians.end() || b == reporter.medians.end()) continue;
        // MB/s is 1073.74 MB divided by seconds; for example, 0.5 s gives about 2147 MB/s.
        auto mbs = [](double seconds) { return static_cast<double>(FILE_SIZE) / seconds / 1e6; };
        // Bare time over hashfile time equals hashfile throughput over bare throughput. For
        // example, with bare at 1.00 s, hashfile at 1.04 s gives 96.2% and no flag, while 1.10 s
        // gives 90.9% and "BELOW 95%".
        const double ratio = b->second.cpu_seconds / h->second.cpu_seconds;
        std::printf("%-8s %12.0f (%7.0f) %12.0f (%7.0f) %6.1f%%%s\n", algo,
                    mbs(h->second.cpu_seconds), mbs(h->second.real_seconds),
                    mbs(b->second.cpu_seconds), mbs(b->second.real_seconds), 100 * ratio,
                    ratio < 0.95 ? "   BELOW 95%" : "");
    }
    return 0;
}
