// The progress line is drawn once per status event, so on small files up to
// ~100,000 times a second. Measures one Fancy drawing against the write that
// sends it (to /dev/null, the cheapest possible terminal).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "cli/palette.h"
#include "cli/progress.h"
#include "cli/rate_calc.h"

namespace {

using namespace std::chrono_literals;
using dorvex::RateCalc;

RateCalc busy_history(long length, std::uint64_t scale) {
    RateCalc rc(1s, length, RateCalc::TimePoint{});
    std::uint64_t v = 12345;
    for (auto& entry : rc.stats) entry = (v = v * 6364136223846793005u + 1) % scale;
    return rc;
}

// history 10 = 80-column terminal, 65 = 200 columns.
void BM_DrawFancy(benchmark::State& state) {
    const RateCalc fps = busy_history(state.range(0), 5000);
    const RateCalc bps = busy_history(state.range(0), 900ull << 20);
    const dorvex::Palette palette = dorvex::make_palette();
    std::string out;
    std::uint64_t total = 0;
    for (auto _ : state) {
        dorvex::draw_fancy(out, {true, 5, ++total, 70 + 2 * state.range(0) + 30, fps, bps},
                           palette);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_DrawFancy)->Arg(10)->Arg(65);

void BM_WriteLine(benchmark::State& state) {
    std::FILE* null = std::fopen("/dev/null", "w");
    dorvex::CLI::set_output(null);
    const std::string line(state.range(0), 'x');
    for (auto _ : state) dorvex::CLI::write(line);
    dorvex::CLI::set_output(nullptr);
    std::fclose(null);
}
BENCHMARK(BM_WriteLine)->Arg(160)->Arg(450);

}  // namespace

BENCHMARK_MAIN();
