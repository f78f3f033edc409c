// The dorvex-restore driver: reads the command line, finds the damaged files
// under each PATH with the check itself, restores each from BACKUP and reports.
// Exit status: 0 when every damaged file was restored (or none was damaged),
// 1 otherwise or on any error, 2 for a malformed command line.
#pragma once

namespace dorvex {

int restore_main(int argc, char** argv);

}  // namespace dorvex
