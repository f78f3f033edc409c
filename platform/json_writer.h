// Writes a JsonValue in the one compact ASCII form that index files and their
// integrity hash share; hand-written as no library writes exactly this form.
// Throws Error for a text that is not WTF-8, which no reader produces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json_value.h"

namespace dorvex {

class JsonWriter {
  public:
    // No white space; members in the order held; integers in plain decimal;
    // other numbers as their kept text; texts as write_string does.
    static std::string write(const JsonValue& value);
    static void write(const JsonValue& value, std::string& out);

    // Appends a WTF-8 text in quotes: printable ASCII stands for itself
    // except '"' and '\' (backslash-escaped); \b \t \n \f \r; every other
    // character as lowercase \uXXXX, those above U+FFFF as a surrogate pair.
    static void write_string(std::string_view text, std::string& out);

    static void write_integer(std::int64_t i, std::string& out);
};

}  // namespace dorvex
