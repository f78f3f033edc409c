/*
 * Checks a table of nine statuses against status_code and get_level: each must map to the
 * three-character code in its row, padded with a trailing space as "ok " is, and to the level
 * given there, with the errors at ERROR and INTERNALEXCEPTION at CRITICAL.
 */
#include "core/status.h"

#include <gtest/gtest.h>

namespace dorvex {
namespace {

TEST(Status, CodesAndLevels) {
    struct Row {
        Status status;
        const char* code;
        int level;
    };
    const Row rows[] = {
        {Status::ERR_DMG, "DMG", ERROR},      {Status::ERR_IDX, "EIX", ERROR},
        {Status::WARN_OLD, "old", WARNING},   {Status::NEW, "new", INFO},
        {Status::UPDATE, "upd", INFO},        {Status::OK, "ok ", INFO},
        {Status::IGNORE, "ign", INFO},        {Status::INTERNALEXCEPTION, "EXC", CRITICAL},
        {Status::UPDATE_INDEX, "iup", DEBUG},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(status_code(row.status), row.code);
        EXPECT_EQ(status_code(row.status).size(), 3u);
        EXPECT_EQ(get_level(row.status), row.level) << row.code;
    }
}

}  // namespace
}  // namespace dorvex
