#include "cli/reporter.h"

#include <algorithm>
#include <chrono>
#include <variant>

#include "cli/cli.h"
#include "cli/signals.h"
#include "platform/error.h"
#include "platform/queue_drain.h"
#include "platform/terminal.h"

namespace dorvex {

namespace {

using Clock = RateCalc::Clock;

// The result thread's status lines and drawings are gathered and written
// together once the oldest of them is OUT_HOLD old (or at once when the
// gathered bytes would pass OUT_CHUNK, when the queue has been idle for a
// take time-out, and at the end). The terminal gets the same bytes in the
// same order, at most OUT_HOLD later, but a run over 100,000 small files no
// longer costs 100,000 writes (and as many wake-ups of the terminal).
constexpr std::size_t OUT_CHUNK = 4096;  // PIPE_BUF: a pipe never splits one write
constexpr auto OUT_HOLD = std::chrono::milliseconds(40);

}  // namespace

Reporter::Reporter(Logger& log, const Palette& palette, int term_width)
    : _logger(log),
      _palette(palette),
      _term_width(term_width),
      _fps(std::chrono::seconds(1), history_length(term_width)),
      _bps(std::chrono::seconds(1), history_length(term_width)) {
    _totals.start = _fps.start;
}

Totals Reporter::totals() const {
    Totals t = _totals;
    t.files_hashed = _fps.total + _fps.current;
    t.bytes_hashed = _bps.total + _bps.current;
    return t;
}

// Every status event redraws the progress display at once, printed or not;
// between events it is redrawn at most every UPDATE_INTERVAL. Drawings are
// cheap: what costs is writing each one, which the gathering above takes care of.
void Reporter::collect(WorkQueue<ResultItem>& queue, const Context& context) {
    Clock::time_point now = Clock::now();
    Clock::time_point last_draw = now;
    ResultItem item;
    QueueDrain<ResultItem> drain(queue);  // the items are marked done as they are taken
    for (;;) {
        auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(TAKE_TIMEOUT);
        if (!_pending.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(_pending_since +
                                                                                    OUT_HOLD - now);
            timeout = std::clamp(left, std::chrono::milliseconds(0), timeout);
        }
        const Take taken = drain.take_for(timeout, item);
        now = Clock::now();
        if (taken == Take::END) {
            // printline with no text: blanks the progress line and moves below it.
            if (_display.progress == Progress::Fancy) _emit({CLI::CLEAR_LINE, "\n"});
            _flush();
            return;
        }
        if (taken == Take::ITEM) {
            if (const auto* event = std::get_if<StatusEvent>(&item)) {
                _log(event->stat, event->path);
                last_draw = Clock::time_point::min();  // drawn in this pass
            } else {
                const auto& hit = std::get<ProgressHit>(item);
                _fps.push(now, hit.cfiles);
                _bps.push(now, hit.cbytes);
            }
        }
        if (last_draw + UPDATE_INTERVAL < now) {
            last_draw = now;
            _draw(context);
        }
        if (!_pending.empty() && (taken == Take::EMPTY || now - _pending_since >= OUT_HOLD))
            _flush();
    }
}

void Reporter::_emit(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (std::string_view piece : pieces) size += piece.size();
    if (!_pending.empty() && _pending.size() + size > OUT_CHUNK) _flush();
    if (_pending.empty()) _pending_since = Clock::now();
    for (std::string_view piece : pieces) _pending.append(piece);
}

void Reporter::_flush() {
    if (_pending.empty()) return;
    if (begin_run_output()) {
        struct End {
            ~End() { end_run_output(); }
        } end;
        try {
            CLI::write(_pending);
        } catch (const Error& e) {
            // The walk cannot be told; what it writes now would only be
            // lost. Clean up and end here, with the reason on stderr.
            end_for_output_failure(e.what());
        }
    }
    _pending.clear();
}

void Reporter::_draw(const Context& context) {
    if (_display.progress == Progress::Fancy) {
        draw_fancy(_drawing,
                   ProgressView{context.settings.update, context.settings.num_workers,
                                _totals.total, _term_width, _fps, _bps},
                   _palette);
    } else if (_display.progress == Progress::Plain) {
        draw_plain(_drawing, _totals.total);
    } else {
        return;
    }
    _emit({_drawing});
}

void Reporter::_log(Status stat, const std::string& path) {
    Totals& t = _totals;
    switch (stat) {
        case Status::UPDATE_INDEX:
            ++t.num_idx_upd;
            return;
        case Status::ERR_DMG:
            ++t.total, t.dmg_list.push_back(path);
            break;
        case Status::NEW:
            ++t.total, ++t.num_new;
            break;
        case Status::UPDATE:
            ++t.total, ++t.num_upd;
            break;
        case Status::OK:
            ++t.total;
            break;
        case Status::INTERNALEXCEPTION:
            t.err_list.push_back(path);
            break;
        case Status::ERR_IDX:
        case Status::WARN_OLD:
        case Status::IGNORE:
            break;
    }
    const int level = get_level(stat);
    const bool routine = stat == Status::OK || stat == Status::IGNORE;
    const std::string_view code = status_code(stat);
    if (_display.log_verbose || !routine) _logger.log(level, std::string(code) + " " + path);
    if (_display.verbose || !routine) {
        // One printline of the colour, code, blank, path and reset.
        const std::string_view colour =
            level >= WARNING ? std::string_view(_palette.CLI_ALERT_FG) : std::string_view();
        // On a terminal a name must not drive it; elsewhere scripts get
        // the exact bytes.
        const std::string shown = _display.escape_names ? visible_name(path) : std::string();
        _emit({colour, code, " ",
               _display.escape_names ? std::string_view(shown) : std::string_view(path),
               CLI::style::reset, CLI::CLEAR_LINE, "\n"});
    }
}

}  // namespace dorvex
