/*
 * Implements the checked accessors, member lookup and comparisons of JsonValue over its variant.
 * The variant's alternatives are in the same order as Kind, so kind() is just the variant index
 * cast. Each accessor tests the kind first and throws Error naming the kind actually held, using
 * kind_name. The non-const overloads reuse the const ones. number() checks its text with the same
 * scan_json_number the reader uses, so a NUMBER value only ever holds a complete JSON number.
 */
#include "platform/json_value.h"

#include <charconv>
#include <limits>

#include "platform/error.h"
#include "platform/json_number.h"

namespace dorvex {

namespace {

// Gives the phrase used in accessor errors; "?" is reached only for a value outside the enum.
const char* kind_name(JsonValue::Kind kind) {
    switch (kind) {
        case JsonValue::Kind::NUL:
            return "null";
        case JsonValue::Kind::BOOL:
            return "a boolean";
        case JsonValue::Kind::INTEGER:
            return "an integer";
        case JsonValue::Kind::NUMBER:
            return "a number";
        case JsonValue::Kind::STRING:
            return "text";
        case JsonValue::Kind::ARRAY:
            return "an array";
        case JsonValue::Kind::OBJECT:
            return "an object";
    }
    return "?";
}

// True when s is exactly one number by the JSON grammar.
bool is_json_number(std::string_view s) {
    std::size_t i = 0;
    bool integer = true;
    // The scanner pulls bytes through the first callback, which gives -1 past the end, and
    // advances through the second.
    const NumberFault fault =
        scan_json_number([&] { return i < s.size() ? static_cast<unsigned char>(s[i]) : -1; },
                         [&] { ++i; }, integer);
    // A valid number followed by anything else fails here, because i stops short of s.size(): for
    // "12a", i ends at 2 against a size of 3.
    return fault == NumberFault::NONE && i == s.size();
}

}  // namespace

JsonValue JsonValue::number(std::string text) {
    // Throws before anything is built, so number_text and compare_number can rely on well-formed
    // text.
    if (!is_json_number(text)) throw Error("not a JSON number: '" + text + "'");
    JsonValue v;
    v._v = Number{std::move(text)};
    return v;
}

bool JsonValue::as_bool() const {
    if (!is_bool())
        throw Error(std::string("JSON value is ") + kind_name(kind()) + ", not a boolean");
    return std::get<bool>(_v);
}

std::int64_t JsonValue::as_integer() const {
    if (!is_integer())
        throw Error(std::string("JSON value is ") + kind_name(kind()) + ", not an integer");
    return std::get<std::int64_t>(_v);
}

std::string JsonValue::number_text() const {
    if (kind() == Kind::NUMBER) return std::get<Number>(_v).text;
    // Any kind other than INTEGER or NUMBER throws inside as_integer; an integer of -5 gives "-5".
    return std::to_string(as_integer());
}

const std::string& JsonValue::as_string() const {
    if (!is_string()) throw Error(std::string("JSON value is ") + kind_name(kind()) + ", not text");
    return std::get<std::string>(_v);
}

std::string& JsonValue::as_string() {
    // The kind check runs once, in the const overload; the const_cast is sound because *this is
    // not const here.
    return const_cast<std::string&>(std::as_const(*this).as_string());
}

const JsonValue::Array& JsonValue::as_array() const {
    if (!is_array())
        throw Error(std::string("JSON value is ") + kind_name(kind()) + ", not an array");
    return std::get<Array>(_v);
}

JsonValue::Array& JsonValue::as_array() {
    return const_cast<Array&>(std::as_const(*this).as_array());
}

const JsonValue::Object& JsonValue::as_object() const {
    if (!is_object())
        throw Error(std::string("JSON value is ") + kind_name(kind()) + ", not an object");
    return std::get<Object>(_v);
}

JsonValue::Object& JsonValue::as_object() {
    return const_cast<Object&>(std::as_const(*this).as_object());
}

const JsonValue* JsonValue::find(std::string_view key) const {
    const Object* members = std::get_if<Object>(&_v);
    if (members == nullptr) return nullptr;
    // Searching from the back makes the last of any repeated keys win; the cost is linear in the
    // member count.
    for (auto it = members->rbegin(); it != members->rend(); ++it)
        if (it->first == key) return &it->second;
    return nullptr;
}

JsonValue* JsonValue::find(std::string_view key) {
    return const_cast<JsonValue*>(std::as_const(*this).find(key));
}

std::partial_ordering JsonValue::compare_number(std::int64_t other) const {
    if (is_integer()) return std::get<std::int64_t>(_v) <=> other;
    if (kind() != Kind::NUMBER)
        throw Error(std::string("JSON value is ") + kind_name(kind()) + ", not a number");
    // A long double holds every 64-bit integer exactly, so only the stored
    // number is rounded; out of range it is taken as infinite or zero.
    const std::string& text = std::get<Number>(_v).text;
    long double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Out of range with a negative exponent means the value underflowed: "1e-99999" counts as
        // 0, and "-1e99999" counts as minus infinity, so it orders below any integer.
        const bool tiny =
            text.find("e-") != std::string::npos || text.find("E-") != std::string::npos;
        const long double inf = std::numeric_limits<long double>::infinity();
        value = tiny ? 0 : (text[0] == '-' ? -inf : inf);
    }
    return value <=> static_cast<long double>(other);
}

bool JsonValue::operator==(const JsonValue& other) const {
    // A different variant alternative is never equal. So "1.0" and "1.00" differ, and an object
    // with the same members in another order differs too.
    return _v == other._v;
}

}  // namespace dorvex
