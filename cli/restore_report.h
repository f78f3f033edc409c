// The output of dorvex-restore: one line per damaged file ("fix PATH <-
// SOURCE" or "nof PATH", the reason on standard error), errors and warnings
// on standard error, a closing count; or, with --json, one JSON object per
// line on standard output for each of them. Paths are shown as joined from
// what the user typed; on a terminal with control characters escaped; in
// JSON as the index writes names (bytes outside UTF-8 as \udcXX).
#pragma once

#include <cstdio>
#include <string>

#include "core/restorer.h"

namespace dorvex {

class RestoreReport {
  public:
    RestoreReport(bool json, bool dry_run, bool out_terminal, bool err_terminal,
                  std::FILE* out = stdout, std::FILE* err = stderr);

    void outcome(const Outcome& outcome);
    // A failure that makes the run fail (the check's errors, say).
    void error(const std::string& message);
    // Something worth knowing that does not (an unreadable backup file).
    void warning(const std::string& message);
    // Writes the closing count; returns the exit status: 0 when every
    // damaged file was restored (or none was damaged) and nothing failed.
    int finish();

  private:
    void _out(const std::string& text);
    void _err(const std::string& text);
    std::string _shown_out(const std::string& text) const;
    std::string _shown_err(const std::string& text) const;

    bool _json;
    bool _dry_run;
    bool _out_terminal;
    bool _err_terminal;
    std::FILE* _outf;
    std::FILE* _errf;
    long _fixed = 0;
    long _not_fixed = 0;
    long _errors = 0;
};

}  // namespace dorvex
