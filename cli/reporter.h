// The result thread's work: takes every item off the result queue, counts
// status events, feeds progress hits to the rate calculators, prints status
// lines, logs them and redraws the progress display. It owns every counter,
// list and byte of standard output while the walk runs, and hands the driver
// a plain Totals record once the thread has ended. A write to standard
// output that fails ends the process cleanly (end_for_output_failure): the
// thread never ends it through an exception.
#pragma once

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>

#include "cli/logger.h"
#include "cli/palette.h"
#include "cli/progress.h"
#include "cli/rate_calc.h"
#include "cli/totals.h"
#include "core/context.h"

namespace dorvex {

// What the reporter shows; fixed before the result thread starts.
struct Display {
    Progress progress = Progress::Fancy;
    bool verbose = false;       // print "ok " and "ign" lines as well
    bool log_verbose = false;   // log "ok " and "ign" events as well
    bool escape_names = false;  // standard output is a terminal (see visible_name)
};

class Reporter {
  public:
    static constexpr auto UPDATE_INTERVAL = std::chrono::milliseconds(700);
    static constexpr auto TAKE_TIMEOUT = std::chrono::milliseconds(200);

    // Starts the run's clock: the rate calculators start now.
    Reporter(Logger& log, const Palette& palette, int term_width);

    void set_display(const Display& display) { _display = display; }

    // The result thread's loop: returns once it has taken the end
    // marker. `context` is read for the progress line.
    void collect(WorkQueue<ResultItem>& queue, const Context& context);

    // The counts so far; read after the result thread has been joined.
    Totals totals() const;

  private:
    // Counts, logs and prints one status event.
    void _log(Status stat, const std::string& path);
    void _draw(const Context& context);
    void _emit(std::initializer_list<std::string_view> pieces);
    void _flush();

    Logger& _logger;
    const Palette& _palette;
    const int _term_width;
    Display _display;
    RateCalc _fps;
    RateCalc _bps;
    Totals _totals;

    std::string _drawing;  // reused by every redraw of the progress display
    // What the result thread has printed but not yet written (see _emit).
    std::string _pending;
    RateCalc::Clock::time_point _pending_since;
};

}  // namespace dorvex
