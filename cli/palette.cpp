/*
 * Fills every Palette field from CLI's colour helpers; only CLI_SEP is a fixed literal, the
 * separator character.
 */
#include "cli/palette.h"

#include "cli/cli.h"

namespace dorvex {

Palette make_palette() {
    return Palette{
        .CLI_BG = CLI::bg8(240),
        .CLI_SEP = "|",
        .CLI_SEP_FG = CLI::fg8(235),
        .CLI_FG1 = CLI::fg8(255),
        .CLI_FG2 = CLI::fg8(228),
        .CLI_FG3 = CLI::fg8(202),
        .CLI_OK_FG = CLI::fg4(2),
        .CLI_ALERT_FG = CLI::fg4(1),
    };
}

}  // namespace dorvex
