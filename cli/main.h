// The front end's driver: reads the command line, opens the log file, picks
// the display mode, runs the walk (Walk) and the result thread (Reporter),
// writes the summary (summarize) and turns every way a run can end into an
// exit status. Errors that reach main() are printed on standard error and end
// the process with status 1.
#pragma once

#include <memory>
#include <string>

#include "cli/logger.h"
#include "cli/options.h"
#include "cli/palette.h"
#include "cli/progress.h"
#include "cli/reporter.h"
#include "core/context.h"

namespace dorvex {

class Main {
  public:
    Main();

    // The whole run; returns the exit status.
    int run(int argc, char** argv);
    // Runs the check; nullptr when the run is refused.
    std::unique_ptr<Context> process(const Options& options);
    // The summary; returns 1 when damage or internal errors were found.
    int print_result(const Context& context);

    // Set by run() before any thread starts, never changed afterwards.
    bool verbose = false;
    Logger& log;
    bool log_verbose = false;
    Progress progress = Progress::Fancy;
    const int term_width;
    WorkQueue<ResultItem>* result_queue = nullptr;
    const Palette palette;

  private:
    // The result thread's body (the reporter's loop).
    void _res_worker(const Context& context);

    Reporter _reporter;
};

// The program's entry point; ends the process.
int main(int argc, char** argv);

}  // namespace dorvex
