/*
 * Reports each restore outcome, check error, warning and the closing count, either as a text line
 * or as one JSON object per line. It counts fixed files, files not fixed and errors, and finish()
 * turns those counts into the exit status. In text mode, fix lines and the count go to standard
 * output, while nof reasons, errors and warnings go to standard error. In JSON mode every line
 * goes to standard output.
 */
#include "cli/restore_report.h"

#include "platform/json_writer.h"
#include "platform/name_codec.h"
#include "platform/terminal.h"

namespace dorvex {

namespace {

const char* const PROG = "dorvex-restore: ";

// A JSON member with a text value; texts are taken as names are, so any
// bytes can be written and read back.
void member(std::string& out, const char* key, const std::string& text) {
    // Every object starts as "{", so a size of 1 means no member yet, and only later members get a
    // leading comma.
    out.append(out.size() > 1 ? ",\"" : "\"").append(key).append("\":");
    JsonWriter::write_string(name_to_wtf8(text), out);
}

void number(std::string& out, const char* key, long value) {
    // The comma is always written, so number must follow at least one member.
    out.append(",\"").append(key).append("\":");
    JsonWriter::write_integer(value, out);
}

// plural(1, "error", "errors") gives "1 error"; 0 and 2 both take the plural form.
std::string plural(long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

RestoreReport::RestoreReport(bool json, bool dry_run, bool out_terminal, bool err_terminal,
                             std::FILE* out, std::FILE* err)
    : _json(json),
      _dry_run(dry_run),
      _out_terminal(out_terminal),
      _err_terminal(err_terminal),
      _outf(out),
      _errf(err) {}

std::string RestoreReport::_shown_out(const std::string& text) const {
    return _out_terminal ? visible_name(text) : text;
}

std::string RestoreReport::_shown_err(const std::string& text) const {
    return _err_terminal ? visible_name(text) : text;
}

void RestoreReport::_out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), _outf);
    // Flushing after each line lets each one reach a pipe or file as soon as it is reported.
    std::fflush(_outf);
}

void RestoreReport::_err(const std::string& text) {
    // Standard output is flushed first, so lines on the two streams appear in the order they were
    // reported.
    std::fflush(_outf);
    std::fwrite(text.data(), 1, text.size(), _errf);
    std::fflush(_errf);
}

void RestoreReport::outcome(const Outcome& o) {
    const bool fixed = o.code == Outcome::Code::FIX;
    (fixed ? _fixed : _not_fixed) += 1;
    if (o.error) ++_errors;
    if (_json) {
        std::string line = "{";
        member(line, "code", fixed ? "fix" : "nof");
        member(line, "path", o.path);
        if (fixed) member(line, "source", o.source);
        // A digest is written only together with a non-empty algorithm.
        if (!o.algorithm.empty()) {
            member(line, "algorithm", o.algorithm);
            member(line, "digest", o.digest);
        }
        if (!fixed) member(line, "reason", o.reason);
        _out(line + "}\n");
        return;
    }
    if (fixed) {
        _out("fix " + _shown_out(o.path) + " <- " + _shown_out(o.source) + "\n");
    } else {
        _out("nof " + _shown_out(o.path) + "\n");
        // Path and reason are escaped together for standard error, while the nof line on standard
        // output shows only the path.
        _err(PROG + _shown_err(o.path + ": " + o.reason) + "\n");
    }
}

void RestoreReport::error(const std::string& message) {
    ++_errors;
    if (_json) {
        std::string line = "{";
        member(line, "code", "err");
        member(line, "message", message);
        _out(line + "}\n");
    } else {
        _err(PROG + _shown_err(message) + "\n");
    }
}

void RestoreReport::warning(const std::string& message) {
    if (_json) {
        std::string line = "{";
        member(line, "code", "warn");
        member(line, "message", message);
        _out(line + "}\n");
    } else {
        _err(PROG + std::string("warning: ") + _shown_err(message) + "\n");
    }
}

int RestoreReport::finish() {
    const long damaged = _fixed + _not_fixed;
    if (_json) {
        std::string line = "{";
        member(line, "code", "sum");
        number(line, "damaged", damaged);
        number(line, "restored", _fixed);
        number(line, "not_restored", _not_fixed);
        number(line, "errors", _errors);
        line.append(",\"dry_run\":").append(_dry_run ? "true" : "false");
        _out(line + "}\n");
    } else {
        // With 3 damaged, 2 fixed and 1 error, the line reads "3 damaged files: 2 restored, 1 not
        // restored, 1 error".
        std::string line = damaged == 0 ? std::string("no damaged files")
                                        : plural(damaged, "damaged file", "damaged files") + ": " +
                                              std::to_string(_fixed) +
                                              (_dry_run ? " to restore, " : " restored, ") +
                                              std::to_string(_not_fixed) + " not restored";
        if (_errors > 0) line += ", " + plural(_errors, "error", "errors");
        if (_dry_run) line += " (dry run: nothing changed)";
        _out(line + "\n");
    }
    // Warnings never change the status; any file not fixed or any error gives 1.
    return _not_fixed == 0 && _errors == 0 ? 0 : 1;
}

}  // namespace dorvex
