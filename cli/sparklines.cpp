/*
 * Throws Error for a row count below one, before any sparkline is drawn.
 */
#include "cli/sparklines.h"

#include "platform/error.h"

namespace dorvex::detail {

void check_rows(int rows) {
    if (rows < 1) throw Error("a sparkline needs at least one row");
}

}  // namespace dorvex::detail
