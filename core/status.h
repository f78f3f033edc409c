// The verdicts the engine hands to the front end: a three-character code and
// a log level each.
#pragma once

#include <string_view>

namespace dorvex {

enum class Status {
    ERR_DMG,
    ERR_IDX,
    WARN_OLD,
    NEW,
    UPDATE,
    OK,
    IGNORE,
    INTERNALEXCEPTION,
    UPDATE_INDEX
};

// Log levels shared by the engine and the log file.
constexpr int DEBUG = 10;
constexpr int INFO = 20;
constexpr int WARNING = 30;
constexpr int ERROR = 40;
constexpr int CRITICAL = 50;

// "DMG", "EIX", "old", "new", "upd", "ok ", "ign", "EXC", "iup".
std::string_view status_code(Status status);
int get_level(Status status);

}  // namespace dorvex
