// A JSON value: null, boolean, integer, other number (kept as its text), text,
// array, object in file order. Hand-written, as no library keeps unpaired
// surrogates and an exact compact form together. Accessors throw Error.
#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace dorvex {

class JsonValue {
  public:
    enum class Kind : std::uint8_t { NUL, BOOL, INTEGER, NUMBER, STRING, ARRAY, OBJECT };
    using Array = std::vector<JsonValue>;
    using Member = std::pair<std::string, JsonValue>;
    // Members in the order read or added; a repeated key is kept as it stands.
    using Object = std::vector<Member>;

    JsonValue() = default;  // null
    explicit JsonValue(bool b) : _v(b) {}
    template <std::signed_integral T>
    JsonValue(T i) : _v(static_cast<std::int64_t>(i)) {}
    // Texts are WTF-8: UTF-8 in which an unpaired surrogate has the
    // three-byte form (see platform/wtf8.h).
    JsonValue(std::string text) : _v(std::move(text)) {}
    JsonValue(const char* text) : _v(std::string(text)) {}
    JsonValue(Array items) : _v(std::move(items)) {}
    JsonValue(Object members) : _v(std::move(members)) {}

    // A number that is no 64-bit integer (fraction, exponent, minus zero, too
    // large), held as its JSON text so that it is written back unchanged.
    // Throws Error when the text is not a JSON number.
    static JsonValue number(std::string text);

    Kind kind() const { return static_cast<Kind>(_v.index()); }
    bool is_null() const { return kind() == Kind::NUL; }
    bool is_bool() const { return kind() == Kind::BOOL; }
    bool is_integer() const { return kind() == Kind::INTEGER; }
    bool is_number() const { return kind() == Kind::INTEGER || kind() == Kind::NUMBER; }
    bool is_string() const { return kind() == Kind::STRING; }
    bool is_array() const { return kind() == Kind::ARRAY; }
    bool is_object() const { return kind() == Kind::OBJECT; }

    bool as_bool() const;
    std::int64_t as_integer() const;
    // The JSON text of a number of either kind ("12", "1.5e3", "-0").
    std::string number_text() const;
    const std::string& as_string() const;
    std::string& as_string();
    const Array& as_array() const;
    Array& as_array();
    const Object& as_object() const;
    Object& as_object();

    // Pointer to the text, or nullptr when the value is not text.
    const std::string* if_string() const { return std::get_if<std::string>(&_v); }

    // The value of the last member with this key (as a later one overrides
    // an earlier one), or nullptr; also nullptr when this is not an object.
    const JsonValue* find(std::string_view key) const;
    JsonValue* find(std::string_view key);

    // Orders a number against an integer; integers compare exactly. Throws
    // Error when this is not a number.
    std::partial_ordering compare_number(std::int64_t other) const;

    // Same kind and same content; numbers of the NUMBER kind by their text,
    // objects member by member in order.
    bool operator==(const JsonValue& other) const;

  private:
    struct Number {
        std::string text;
        bool operator==(const Number&) const = default;
    };
    std::variant<std::monostate, bool, std::int64_t, Number, std::string, Array, Object> _v;
};

}  // namespace dorvex
