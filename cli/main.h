// The front end's driver: reads the command line, opens the log file, picks
// the display mode, runs the workers and the result thread, prints the summary
// and turns every way a run can end into an exit status. Errors that reach
// main() are printed on standard error and end the process with status 1.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/logger.h"
#include "cli/options.h"
#include "cli/palette.h"
#include "cli/rate_calc.h"
#include "core/context.h"

namespace dorvex {

enum class Progress { Quiet, Summary, Plain, Fancy };

class Main {
  public:
    static constexpr auto UPDATE_INTERVAL = std::chrono::milliseconds(700);
    static constexpr auto TAKE_TIMEOUT = std::chrono::milliseconds(200);

    Main();

    // The whole run; returns the exit status.
    int run(int argc, char** argv);
    // Runs the check; nullptr when the run is refused.
    std::unique_ptr<Context> process(const Options& options);
    // The summary; returns 1 when damage or internal errors were found.
    int print_result(const Context& context);

    // Counters and lists, written only by the result thread.
    std::vector<std::string> dmg_list;
    std::vector<std::string> err_list;
    std::uint64_t num_idx_upd = 0;
    std::uint64_t num_new = 0;
    std::uint64_t num_upd = 0;
    bool verbose = false;
    Logger& log;
    bool log_verbose = false;
    Progress progress = Progress::Fancy;
    std::uint64_t total = 0;
    const int term_width;
    RateCalc fps;
    RateCalc bps;
    WorkQueue<ResultItem>* result_queue = nullptr;
    const Palette palette;

  private:
    void _res_worker(const Context& context);
    // Counts, logs and prints one status event.
    void _log(Status stat, const std::string& path);
    void _draw(const Context& context);
    void _emit(std::initializer_list<std::string_view> pieces);
    void _flush();
    void _cprint(const std::string& colour, const std::string& text);
    void _eprint(const std::string& colour, const std::string& text);
    void _print_timing();

    std::string _drawing;  // reused by every redraw of the progress display
    // What the result thread has printed but not yet written (see _emit).
    std::string _pending;
    RateCalc::Clock::time_point _pending_since;
};

// The program's entry point; ends the process.
int main(int argc, char** argv);

// Brackets each write of the result thread. After an interrupt no write
// starts (begin_run_output is false: write nothing), and the interrupt waits
// for one under way, so "abort" is the last thing a run prints.
bool begin_run_output() noexcept;
void end_run_output() noexcept;

}  // namespace dorvex
