// The dorvex-audit program: parses its command line, audits the trees and
// prints the report. Exit status 0 when nothing is missing and nothing
// failed, 1 when something is missing or moved, an error was met or a
// setting is refused, 2 for a malformed command line.
#pragma once

namespace dorvex {

int audit_main(int argc, char** argv);

}  // namespace dorvex
