// The result thread of Main: counts, prints and logs status events, feeds
// progress hits to the rate calculators and redraws the progress display.
#include <variant>

#include "cli/cli.h"
#include "cli/main.h"
#include "cli/progress.h"

namespace dorvex {

// Waits at most TAKE_TIMEOUT per pass, so the display keeps redrawing while no items arrive; each
// item taken is acknowledged with task_done once handled, and the loop ends only on END.
void Main::_res_worker(const Context& context) {
    using Clock = RateCalc::Clock;
    Clock::time_point last_draw = Clock::now();
    ResultItem item;
    for (;;) {
        const Take taken = result_queue->take_for(TAKE_TIMEOUT, item);
        const Clock::time_point now = Clock::now();
        if (taken == Take::END) {
            // The Fancy drawing ends in a carriage return, so an empty line finishes it before the
            // summary is written.
            if (progress == Progress::Fancy) CLI::printline("");
            return;
        }
        if (taken == Take::ITEM) {
            if (const auto* event = std::get_if<StatusEvent>(&item)) {
                _log(event->stat, event->path);
                // time_point::min() makes the interval check below true on this pass, so a status
                // line is followed at once by a redraw.
                last_draw = Clock::time_point::min();  // every status event redraws
            } else {
                const auto& hit = std::get<ProgressHit>(item);
                // Progress hits only feed the rate calculators; they lead to a redraw only once
                // UPDATE_INTERVAL has passed since the last one.
                fps.push(now, hit.cfiles);
                bps.push(now, hit.cbytes);
            }
            result_queue->task_done();
        }
        if (last_draw + UPDATE_INTERVAL < now) {
            last_draw = now;
            _draw(context);
        }
    }
}

void Main::_draw(const Context& context) {
    if (progress == Progress::Fancy) {
        draw_fancy(_drawing,
                   ProgressView{context.update, context.num_workers, total, term_width, fps, bps},
                   palette);
    } else if (progress == Progress::Plain) {
        draw_plain(_drawing, total);
    } else {
        return;
    }
    CLI::write(_drawing);
}

void Main::_log(Status stat, const std::string& path) {
    switch (stat) {
        // Index updates are counted for the summary but neither logged, printed nor added to the
        // file total.
        case Status::UPDATE_INDEX:
            ++num_idx_upd;
            return;
        case Status::ERR_DMG:
            ++total, dmg_list.push_back(path);
            break;
        case Status::NEW:
            ++total, ++num_new;
            break;
        case Status::UPDATE:
            ++total, ++num_upd;
            break;
        case Status::OK:
            ++total;
            break;
        // Internal exceptions are listed for the summary but not counted in total; ERR_IDX,
        // WARN_OLD and IGNORE are only reported.
        case Status::INTERNALEXCEPTION:
            err_list.push_back(path);
            break;
        case Status::ERR_IDX:
        case Status::WARN_OLD:
        case Status::IGNORE:
            break;
    }
    const int level = get_level(stat);
    // OK and IGNORE are routine: logged only with log_verbose and printed only with verbose; every
    // other status is always passed to both.
    const bool routine = stat == Status::OK || stat == Status::IGNORE;
    const std::string_view code = status_code(stat);
    if (log_verbose || !routine) log.log(level, std::string(code) + " " + path);
    if (verbose || !routine) {
        // Statuses at WARNING or above get the alert colour; the rest an empty colour string.
        const std::string& colour = level >= WARNING ? palette.CLI_ALERT_FG : std::string();
        CLI::printline(colour, code, " ", path, CLI::style::reset);
    }
}

}  // namespace dorvex
