// Drives the checking engine alone over one tree, as the front end would but
// without a terminal: a Context, the worker threads, and one thread draining
// the result queue (counting statuses, files and bytes from the progress
// hits). Prints files/s and MB/s; exits 1 when the run met damage or errors.
//   engine_tool verify|update DIR [ALGO] [WORKERS] [share|noshare]
// "noshare" keeps every directory's hashing on its own worker (the engine
// before spare workers helped), for comparison.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/context.h"
#include "core/walk.h"
#include "platform/queue_drain.h"

namespace {

using namespace dorvex;

constexpr auto RESULT_TIMEOUT = std::chrono::milliseconds(200);  // as the result thread waits

struct Counts {
    std::array<std::uint64_t, 9> statuses{};
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t hits = 0;
};

// What the result thread does with each item, less the printing.
void drain(WorkQueue<ResultItem>& queue, Counts& counts) {
    ResultItem item;
    QueueDrain<ResultItem> taker(queue);
    for (;;) {
        const Take took = taker.take_for(RESULT_TIMEOUT, item);
        if (took == Take::END) return;
        if (took == Take::EMPTY) continue;
        if (const auto* event = std::get_if<StatusEvent>(&item)) {
            ++counts.statuses[static_cast<std::size_t>(event->stat)];
        } else {
            const auto& hit = std::get<ProgressHit>(item);
            counts.files += hit.cfiles;
            counts.bytes += hit.cbytes;
            ++counts.hits;
        }
    }
}

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s verify|update DIR [md5|sha512|blake3] [WORKERS] [share|noshare]\n",
                 program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 6) return usage(argv[0]);
    const std::string mode = argv[1];
    if (mode != "verify" && mode != "update") return usage(argv[0]);
    Settings settings;
    settings.update = mode == "update";
    if (argc > 3) settings.hash_algo = argv[3];
    if (argc > 4) settings.num_workers = std::atol(argv[4]);
    if (argc > 5) {
        const std::string share = argv[5];
        if (share != "share" && share != "noshare") return usage(argv[0]);
        settings.share_hashing = share == "share";
    }

    try {
        const auto start = std::chrono::steady_clock::now();
        Context context(settings);
        Counts counts;
        Walk walk(context);
        walk.start();
        std::thread results(drain, std::ref(context.result_queue()), std::ref(counts));
        walk.run({argv[2]});
        results.join();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        const auto n = [&](Status s) { return counts.statuses[static_cast<std::size_t>(s)]; };
        std::printf(
            "engine %s %s (%s, %ld workers): %llu files, %.1f MB in %.3f s: %.0f files/s, "
            "%.1f MB/s; ok %llu, new %llu, upd %llu, iup %llu, DMG %llu, EIX %llu, EXC %llu, "
            "%llu hits, %llu files and %llu pieces of files hashed by helping workers\n",
            mode.c_str(), argv[2], settings.hash_algo.c_str(), settings.num_workers,
            static_cast<unsigned long long>(counts.files), static_cast<double>(counts.bytes) / 1e6,
            seconds, static_cast<double>(counts.files) / seconds,
            static_cast<double>(counts.bytes) / 1e6 / seconds,
            static_cast<unsigned long long>(n(Status::OK)),
            static_cast<unsigned long long>(n(Status::NEW)),
            static_cast<unsigned long long>(n(Status::UPDATE)),
            static_cast<unsigned long long>(n(Status::UPDATE_INDEX)),
            static_cast<unsigned long long>(n(Status::ERR_DMG)),
            static_cast<unsigned long long>(n(Status::ERR_IDX)),
            static_cast<unsigned long long>(n(Status::INTERNALEXCEPTION)),
            static_cast<unsigned long long>(counts.hits),
            static_cast<unsigned long long>(walk.share_stats().helped_files),
            static_cast<unsigned long long>(walk.share_stats().helped_pieces));
        const bool failed =
            n(Status::ERR_DMG) + n(Status::ERR_IDX) + n(Status::INTERNALEXCEPTION) > 0;
        return failed ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "engine_tool: %s\n", e.what());
        return 1;
    }
}
