// Finding names near a cursor gives what the table gives, whatever order the
// names are asked in, and moves the cursor past the name found.
#include "core/index_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorvex {
namespace {

TEST(IndexMap, FindNearAgreesWithFindInAnyOrder) {
    IndexMap map;
    const std::vector<std::string> names{"a", "b", "ab", "", "c"};
    for (std::size_t i = 0; i < names.size(); ++i)
        map.set(names[i], IndexEntry::computed(static_cast<std::int64_t>(i), "md5", ""));
    struct Ask {
        std::string name;
        bool found;
        std::size_t cursor_after;  // unchanged when not found
    };
    const std::vector<Ask> asks{
        {"a", true, 1}, {"b", true, 2}, {"ab", true, 3}, {"zz", false, 3}, {"c", true, 5},
        {"", true, 4},  {"a", true, 1}, {"c", true, 5},  {"c", true, 5},   {"abc", false, 5},
    };
    std::size_t cursor = 0;
    for (const Ask& ask : asks) {
        IndexEntry* near = map.find_near(ask.name, cursor);
        EXPECT_EQ(near, map.find(ask.name)) << ask.name;
        EXPECT_EQ(near != nullptr, ask.found) << ask.name;
        EXPECT_EQ(cursor, ask.cursor_after) << ask.name;
    }
    IndexMap empty;
    cursor = 0;
    EXPECT_EQ(empty.find_near("a", cursor), nullptr);
    EXPECT_EQ(cursor, 0u);
}

}  // namespace
}  // namespace dorvex
