// The colours and the separator character of the status lines, the summary
// and the progress line, built once from CLI after NO_COLOR is known.
// Throws nothing beyond std::bad_alloc.
#pragma once

#include <string>

namespace dorvex {

struct Palette {
    std::string CLI_BG;        // background of the progress line
    std::string CLI_SEP;       // the separator character, "|" in any case
    std::string CLI_SEP_FG;    // colour of the separators
    std::string CLI_FG1;       // first text colour of the progress line
    std::string CLI_FG2;       // the files section of the progress line
    std::string CLI_FG3;       // the bytes section of the progress line
    std::string CLI_OK_FG;     // success lines of the summary
    std::string CLI_ALERT_FG;  // warnings, damage and errors
};

// Every colour is empty when CLI::NO_COLOR is non-empty; CLI_SEP stays "|".
Palette make_palette();

}  // namespace dorvex
