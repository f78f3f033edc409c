// Reads JSON (RFC 8259) into JsonValue, whole or member by member, from a
// text or from a source read in pieces; keeps unpaired surrogate escapes as
// code points, which libraries refuse (hence hand-written). Throws Error
// saying what is wrong and where (line, column).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_value.h"

namespace dorvex {

class JsonReader {
  public:
    // Containers nested deeper than this are refused rather than followed.
    static constexpr int MAX_DEPTH = 512;

    // Exactly one value, with white space around and between tokens. The
    // text must be strict UTF-8 without a byte-order mark. Escapes of a high
    // and a low surrogate in a row make one character; any other surrogate
    // escape stays that code point.
    static JsonValue parse(std::string_view text);

    // The same for a JSON document that was itself held in a JSON text, which
    // may carry unpaired surrogates in their three-byte form (WTF-8).
    static JsonValue parse_wtf8(std::string_view text);

    // For walking a large object without holding all of it: checks the
    // encoding at once. The text must outlive the reader.
    explicit JsonReader(std::string_view text, bool wtf8 = false);

    // Fills up to n bytes at p and returns how many; 0 at the end. May throw.
    using Source = std::function<std::size_t(char* p, std::size_t n)>;
    // The same, reading strict UTF-8 piece by piece from a source: the bytes
    // of members already walked are let go, so that a large document is
    // never held whole. Errors are those of the whole text, the same ones
    // and in the same order (the encoding is checked to the end first).
    explicit JsonReader(Source source);

    // The next value, whole.
    JsonValue read_value();
    // Whether the next value is an object (white space skipped).
    bool next_is_object() {
        _skip_space();
        return !_at_end() && _peek() == '{';
    }
    // Whether the next value is text (white space skipped).
    bool next_is_string() {
        _skip_space();
        return !_at_end() && _peek() == '"';
    }
    // Reads the next value, which must be text, into `out` (its room is
    // reused, so a long run of texts needs no allocation each).
    void read_string(std::string& out);
    // Consumes the '{' of the next value, which must be an object.
    void enter_object();
    // Reads the name of the next member of the innermost entered object and
    // its ':'; the caller then reads the value. False, with the '}' consumed,
    // when the object has no more members.
    bool next_member(std::string& key);
    // Only white space may follow the value.
    void finish();

    // For a caller that reads the usual members of an object itself, at a
    // member's start (after '{' or after the previous member): the text from
    // here on as far as it is at hand, at least `want` bytes unless the text
    // ends first. Its encoding is checked. The view lasts until the next call
    // other than skip_members.
    std::string_view ahead(std::size_t want);
    // Moves past `n` bytes of what ahead() gave: whole members of the
    // innermost entered object, each with its comma, that the caller has read
    // itself. They must stand in the compact form already, as the copy takes
    // them as they are.
    void skip_members(std::size_t n);

    // The compact copy: from start_copy on, what the reader walks is also
    // given to `out` in the form JsonWriter writes the values read: white
    // space left out, each text as write_string writes it, everything else
    // as it stands (numbers too: the writer gives back the text read). A
    // run of bytes that needs no change is copied at once when flush_copy
    // or stop_copy is called, a change is made, or the bytes are let go.
    void start_copy(std::string& out);
    void flush_copy();
    void stop_copy();

  private:
    JsonValue _value();
    JsonValue _object();
    JsonValue _array();
    std::string _string();
    void _string_into(std::string& out);
    // Where the run of bytes from i that stand for themselves in a text ends;
    // clears `plain` when the run holds a byte that the compact form escapes.
    std::size_t _plain_run(std::size_t i, bool& plain) const;
    // Appends the text from _copied up to the offset `end` to the copy.
    void _copy_up_to(std::size_t end);
    void _escape(std::string& out);
    JsonValue _number();
    // A whole number of up to 18 digits wholly in the text read, without
    // leading zero, fraction or exponent, read; else nothing is read.
    std::optional<std::int64_t> _plain_integer();
    void _literal(std::string_view word);
    void _enter();
    // Inline for the common case of no white space at all.
    void _skip_space() {
        if (_pos < _text.size() && !_is_space(_text[_pos])) return;
        _skip_space_slow();
    }
    void _skip_space_slow();
    static bool _is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    bool _at_end() { return _pos >= _text.size() && !_more(); }
    char _peek() const { return _text[_pos]; }
    // Reads more of the source; false at its end (always for a whole text).
    bool _more();
    [[noreturn]] void _invalid_utf8(std::size_t at) const;
    [[noreturn]] void _fail(const std::string& what) { _fail_at(_pos, what); }
    [[noreturn]] void _fail_at(std::size_t at, const std::string& what);
    std::string _position(std::size_t at) const;
    std::string _describe_here();

    // The checked text: all of it, or the part of _buf read, kept and checked.
    std::string_view _text;
    bool _wtf8;
    std::size_t _pos = 0;
    // Reading from a source only.
    Source _source;
    std::string _buf;                 // the bytes kept; a cut-off character at the end
    std::unique_ptr<char[]> _chunk;   // what one read gives
    bool _ended = true;               // the source has given everything
    std::size_t _keep = 0;            // what lies before this is no longer needed
    std::size_t _dropped = 0;         // bytes let go before _buf
    std::size_t _dropped_lines = 0;   // line ends among them
    std::size_t _dropped_column = 0;  // characters after the last of them
    int _depth = 0;
    std::string* _copy = nullptr;  // the compact copy, while one is made
    std::size_t _copied = 0;       // offset (counting dropped bytes) the copy has reached
    // One flag per entered object: whether a member has been read (bytes,
    // as they are tested for every member).
    std::vector<unsigned char> _had_member;
};

}  // namespace dorvex
