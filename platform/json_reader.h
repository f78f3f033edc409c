// Reads one JSON document (RFC 8259) into a JsonValue. Hand-written: it keeps
// unpaired surrogate escapes as code points, which JSON libraries refuse or
// replace. Throws Error saying what is wrong and where (line and column).
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/json_value.h"

namespace dorvex {

class JsonReader {
  public:
    // Containers nested deeper than this are refused rather than followed.
    static constexpr int MAX_DEPTH = 512;

    // The text must be strict UTF-8 without a byte-order mark and hold exactly
    // one value, with white space around and between tokens allowed. Escapes
    // of a high and a low surrogate in a row make one character; any other
    // surrogate escape stays that code point.
    static JsonValue parse(std::string_view text);

    // The same for a JSON document that was itself held in a JSON text, which
    // may carry unpaired surrogates in their three-byte form (WTF-8).
    static JsonValue parse_wtf8(std::string_view text);

  private:
    JsonReader(std::string_view text, bool wtf8) : _text(text), _wtf8(wtf8) {}

    JsonValue _document();
    JsonValue _value(int depth);
    JsonValue _object(int depth);
    JsonValue _array(int depth);
    std::string _string();
    void _escape(std::string& out);
    JsonValue _number();
    void _literal(std::string_view word);
    void _skip_space();
    bool _at_end() const { return _pos >= _text.size(); }
    char _peek() const { return _text[_pos]; }
    [[noreturn]] void _fail(const std::string& what) const { _fail_at(_pos, what); }
    [[noreturn]] void _fail_at(std::size_t at, const std::string& what) const;
    std::string _describe_here() const;

    std::string_view _text;
    bool _wtf8;
    std::size_t _pos = 0;
};

}  // namespace dorvex
