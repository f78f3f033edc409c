#include "platform/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/byte_words.h"
#include "platform/error.h"
#include "platform/json_number.h"
#include "platform/json_writer.h"
#include "platform/utf8.h"
#include "platform/wtf8.h"

namespace dorvex {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string code_point_name(char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    return buf;
}

// Bytes read from a source at a time, and how much of what was walked may
// pile up before it is let go.
constexpr std::size_t CHUNK = 1 << 16;
constexpr std::size_t DROP_AT = 1 << 16;

// Where the last character of s begins when it is cut off at the end, else
// s.size(): the bytes of a character may arrive in two reads.
std::size_t whole_prefix(std::string_view s) {
    for (std::size_t back = 1; back <= 4 && back <= s.size(); ++back) {
        const auto c = static_cast<unsigned char>(s[s.size() - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back && c >= 0xC0 && c <= 0xF4 ? s.size() - back : s.size();
    }
    return s.size();
}

}  // namespace

JsonValue JsonReader::parse(std::string_view text) {
    JsonReader reader(text, false);
    JsonValue value = reader.read_value();
    reader.finish();
    return value;
}

JsonValue JsonReader::parse_wtf8(std::string_view text) {
    JsonReader reader(text, true);
    JsonValue value = reader.read_value();
    reader.finish();
    return value;
}

JsonReader::JsonReader(std::string_view text, bool wtf8) : _text(text), _wtf8(wtf8) {
    if (_text.starts_with("\xEF\xBB\xBF")) throw Error("text begins with a byte-order mark");
    const std::size_t bad = _wtf8 ? find_invalid_wtf8(_text) : find_invalid_utf8(_text);
    if (bad != std::string_view::npos) _invalid_utf8(bad);
}

JsonReader::JsonReader(Source source) : _wtf8(false), _source(std::move(source)), _ended(false) {
    _more();
}

bool JsonReader::_more() {
    if (_ended) return false;
    // What lies before _keep is whole members, which the copy takes as they
    // stand unless it has already gone past; bytes not yet in the copy are
    // kept for it.
    if (_copy != nullptr && _keep >= DROP_AT && _dropped + _keep > _copied)
        _copy_up_to(_dropped + _keep);
    const std::size_t drop = _copy != nullptr ? std::min(_keep, _copied - _dropped) : _keep;
    if (drop >= DROP_AT) {
        // What was walked is let go; its lines still count for positions.
        std::string_view gone(_buf.data(), drop);
        if (const auto* last = static_cast<const char*>(::memrchr(gone.data(), '\n', drop))) {
            _dropped_lines += 1 + static_cast<std::size_t>(std::count(gone.data(), last, '\n'));
            _dropped_column = 0;
            gone.remove_prefix(static_cast<std::size_t>(last - gone.data()) + 1);
        }
        _dropped_column += count_utf8_chars(gone);
        _buf.erase(0, drop);
        _text = std::string_view(_buf.data(), _text.size() - drop);
        _pos -= drop;
        _dropped += drop;
        _keep -= drop;
    }
    const std::size_t checked = _text.size();
    if (!_chunk) _chunk = std::make_unique_for_overwrite<char[]>(CHUNK);
    const std::size_t got = _source(_chunk.get(), CHUNK);
    _buf.append(_chunk.get(), got);
    if (got == 0) _ended = true;
    if (_dropped == 0 && checked == 0) {
        // As with a whole text, a byte-order mark is told before the encoding.
        if (_buf.size() < 3 && !_ended) return _more();
        if (std::string_view(_buf).starts_with("\xEF\xBB\xBF"))
            throw Error("text begins with a byte-order mark");
    }
    const std::size_t end = _ended ? _buf.size() : whole_prefix(_buf);
    const std::size_t bad =
        find_invalid_utf8(std::string_view(_buf).substr(checked, end - checked));
    _text = std::string_view(_buf.data(), end);
    if (bad != std::string_view::npos) _invalid_utf8(checked + bad);
    return end > checked || (!_ended && _more());
}

void JsonReader::_invalid_utf8(std::size_t at) const {
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>(_text[at]));
    throw Error("invalid UTF-8 at " + _position(at) + ": byte " + byte +
                " is not part of a well-formed character");
}

// Line and column (both from 1, the column in characters) of a byte offset.
std::string JsonReader::_position(std::size_t at) const {
    std::size_t line = 1 + _dropped_lines, line_start = 0;
    bool line_began_here = false;
    for (std::size_t i = 0; i < at; ++i) {
        if (_text[i] == '\n') ++line, line_start = i + 1, line_began_here = true;
    }
    std::size_t column = 1 + (line_began_here ? 0 : _dropped_column);
    for (std::size_t i = line_start; i < at; ++column) {
        _wtf8 ? next_wtf8_char(_text, i) : next_char(_text, i);
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

JsonValue JsonReader::read_value() {
    _skip_space();
    return _value();
}

void JsonReader::read_string(std::string& out) {
    if (!next_is_string()) _fail("expected text, found " + _describe_here());
    _string_into(out);
}

void JsonReader::enter_object() {
    if (!next_is_object()) _fail("expected an object, found " + _describe_here());
    _enter();
    _had_member.push_back(0);
}

bool JsonReader::next_member(std::string& key) {
    if (_had_member.empty()) throw Error("JSON reader: next_member outside an object");
    _keep = _pos;  // nothing before the next member is looked at again
    _skip_space();
    if (!_at_end() && _peek() == '}') {
        ++_pos;
        --_depth;
        _had_member.pop_back();
        return false;
    }
    if (_had_member.back()) {
        if (_at_end() || _peek() != ',')
            _fail("expected ',' or '}' after an object member, found " + _describe_here());
        ++_pos;
        _skip_space();
    }
    if (_at_end() || _peek() != '"')
        _fail("expected a member name in quotes, found " + _describe_here());
    _string_into(key);
    _skip_space();
    if (_at_end() || _peek() != ':')
        _fail("expected ':' after a member name, found " + _describe_here());
    ++_pos;
    _had_member.back() = 1;
    return true;
}

std::string_view JsonReader::ahead(std::size_t want) {
    _keep = _pos;  // as for next_member: nothing before here is looked at again
    while (_text.size() - _pos < want && _more()) {
    }
    return _text.substr(_pos);
}

void JsonReader::skip_members(std::size_t n) {
    if (_had_member.empty()) throw Error("JSON reader: skip_members outside an object");
    if (n == 0) return;
    _pos += n;
    _keep = _pos;
    _had_member.back() = 1;
}

void JsonReader::start_copy(std::string& out) {
    _copy = &out;
    _copied = _dropped + _pos;
}

void JsonReader::flush_copy() {
    if (_copy != nullptr) _copy_up_to(_dropped + _pos);
}

void JsonReader::stop_copy() {
    flush_copy();
    _copy = nullptr;
}

void JsonReader::_copy_up_to(std::size_t end) {
    _copy->append(_text.data() + (_copied - _dropped), end - _copied);
    _copied = end;
}

void JsonReader::finish() {
    _skip_space();
    if (!_at_end()) _fail("unexpected " + _describe_here() + " after the value");
}

JsonValue JsonReader::_value() {
    _skip_space();
    if (_at_end()) _fail("expected a value, found the end of the text");
    switch (_peek()) {
        case '{':
            return _object();
        case '[':
            return _array();
        case '"':
            return JsonValue(_string());
        case 't':
            _literal("true");
            return JsonValue(true);
        case 'f':
            _literal("false");
            return JsonValue(false);
        case 'n':
            _literal("null");
            return JsonValue();
        default:
            if (_peek() == '-' || is_digit(_peek())) return _number();
            _fail("expected a value, found " + _describe_here());
    }
}

JsonValue JsonReader::_object() {
    enter_object();
    JsonValue::Object members;
    std::string key;
    while (next_member(key)) {
        if (members.empty()) members.reserve(3);  // index entries have three: one allocation
        members.emplace_back(std::move(key), _value());
    }
    return JsonValue(std::move(members));
}

JsonValue JsonReader::_array() {
    _enter();
    JsonValue::Array items;
    _skip_space();
    if (!_at_end() && _peek() == ']') {
        ++_pos;
        --_depth;
        return JsonValue(std::move(items));
    }
    for (;;) {
        items.push_back(_value());
        _skip_space();
        if (!_at_end() && _peek() == ',') {
            ++_pos;
            continue;
        }
        if (!_at_end() && _peek() == ']') {
            ++_pos;
            --_depth;
            return JsonValue(std::move(items));
        }
        _fail("expected ',' or ']' after an array element, found " + _describe_here());
    }
}

std::string JsonReader::_string() {
    std::string out;
    _string_into(out);
    return out;
}

void JsonReader::_string_into(std::string& out) {
    const std::size_t start = _dropped + _pos;  // kept over a refill
    ++_pos;                                     // '"'
    out.clear();
    // Whether the text is written back as it stands: printable ASCII only,
    // no escapes.
    bool plain = true;
    for (;;) {
        // Copy the run of plain characters at once: the common case.
        const std::size_t run = _plain_run(_pos, plain);
        out.append(_text, _pos, run - _pos);
        _pos = run;
        if (_at_end()) _fail_at(start - _dropped, "text without its closing quote");
        const auto c = static_cast<unsigned char>(_peek());
        if (c == '"') {
            ++_pos;
            if (_copy != nullptr && !plain) {
                _copy_up_to(start);
                JsonWriter::write_string(out, *_copy);
                _copied = _dropped + _pos;
            }
            return;
        }
        plain = false;
        if (c == '\\') {
            _escape(out);
        } else if (c < 0x20) {
            _fail("control character " + code_point_name(c) + " in text must be escaped");
        } else {
            // 0xED in WTF-8: maybe a raw surrogate, which must join a preceding high one.
            append_wtf8(out, next_wtf8_char(_text, _pos));
        }
    }
}

// Many bytes are tested at once. While the text is plain, a byte the compact
// form writes as an escape (0x7F and up) also ends a block scan, to be noted;
// in WTF-8 so does every byte above 0x7F, as only some of them end a run.
std::size_t JsonReader::_plain_run(std::size_t i, bool& plain) const {
    for (;;) {
        const bool stop_high = _wtf8;
        const bool stop_del = plain;
        i = byte_words::find_first(
            _text, i,
            [&](const auto& b) {
                auto odd = b.below(0x20) | b.equal('"') | b.equal('\\');
                if (stop_high) odd |= b.high();
                if (stop_del) odd |= b.from_del();
                return odd;
            },
            [&](unsigned char c) {
                return c < 0x20 || c == '"' || c == '\\' || (stop_high && c >= 0x80) ||
                       (stop_del && c >= 0x7F);
            });
        if (i == _text.size()) return i;
        const auto c = static_cast<unsigned char>(_text[i]);
        if (c == '"' || c == '\\' || c < 0x20 || (_wtf8 && c == 0xED)) return i;
        plain = false;  // 0x7F or above
        ++i;
    }
}

void JsonReader::_escape(std::string& out) {
    const std::size_t start = _dropped + _pos;  // kept over a refill
    ++_pos;                                     // '\\'
    if (_at_end()) _fail_at(start - _dropped, "text without its closing quote");
    const char e = _text[_pos++];
    switch (e) {
        case '"':
            out.push_back('"');
            return;
        case '\\':
            out.push_back('\\');
            return;
        case '/':
            out.push_back('/');
            return;
        case 'b':
            out.push_back('\b');
            return;
        case 'f':
            out.push_back('\f');
            return;
        case 'n':
            out.push_back('\n');
            return;
        case 'r':
            out.push_back('\r');
            return;
        case 't':
            out.push_back('\t');
            return;
        case 'u':
            break;
        default:
            if (e > 0x20 && e < 0x7F)
                _fail_at(start - _dropped, std::string("invalid escape '\\") + e + '\'');
            _fail_at(start - _dropped, "invalid escape");
    }
    char32_t c = 0;
    for (int k = 0; k < 4; ++k) {
        const int h = _at_end() ? -1 : hex_value(_peek());
        if (h < 0) _fail_at(start - _dropped, "\\u must be followed by four hex digits");
        c = (c << 4) | static_cast<char32_t>(h);
        ++_pos;
    }
    // A low surrogate right after a high one joins it into one character.
    append_wtf8(out, c);
}

JsonValue JsonReader::_number() {
    if (const std::optional<std::int64_t> i = _plain_integer()) return JsonValue(*i);
    const std::size_t start = _dropped + _pos;  // kept over a refill
    bool integer = true;
    switch (scan_json_number([&] { return _at_end() ? -1 : static_cast<unsigned char>(_peek()); },
                             [&] { ++_pos; }, integer)) {
        case NumberFault::NONE:
            break;
        case NumberFault::NO_DIGITS:
            _fail_at(start - _dropped, "invalid number: digits must follow '-'");
        case NumberFault::NO_FRACTION_DIGITS:
            _fail_at(start - _dropped, "invalid number: digits must follow '.'");
        case NumberFault::NO_EXPONENT_DIGITS:
            _fail_at(start - _dropped, "invalid number: digits must follow the exponent mark");
        case NumberFault::LEADING_ZERO:
            _fail_at(start - _dropped, "invalid number: leading zero");
    }
    const std::string_view lexeme = _text.substr(start - _dropped, _dropped + _pos - start);
    if (integer && lexeme != "-0") {
        std::int64_t i = 0;
        const auto [end, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), i);
        if (ec == std::errc() && end == lexeme.data() + lexeme.size()) return JsonValue(i);
    }
    // Fractions, exponents, minus zero and integers beyond 64 bits keep their text.
    return JsonValue::number(std::string(lexeme));
}

// Times and sizes make up most numbers: up to 18 digits cannot overflow, and
// a number ended within the text read needs no refill. Anything else, or
// anything wrong, is left to the full scan.
std::optional<std::int64_t> JsonReader::_plain_integer() {
    constexpr std::size_t MAX_DIGITS = 18;
    std::size_t i = _pos;
    const bool negative = i < _text.size() && _text[i] == '-';
    if (negative) ++i;
    if (i >= _text.size() || _text[i] < '1' || _text[i] > '9') return std::nullopt;
    const std::size_t first = i;
    std::int64_t value = 0;
    if (i + 8 <= _text.size()) {
        // Times in milliseconds have thirteen digits: eight of them at once.
        const std::uint64_t x = byte_words::load(_text.data() + i);
        if (byte_words::all_digits(x)) {
            value = static_cast<std::int64_t>(byte_words::eight_digits(x));
            i += 8;
        }
    }
    for (; i < _text.size() && is_digit(_text[i]); ++i) {
        if (i - first == MAX_DIGITS) return std::nullopt;
        value = 10 * value + (_text[i] - '0');
    }
    if (i == _text.size() || _text[i] == '.' || _text[i] == 'e' || _text[i] == 'E')
        return std::nullopt;
    _pos = i;
    return negative ? -value : value;
}

void JsonReader::_literal(std::string_view word) {
    while (_text.size() - _pos < word.size() && _more()) {
    }
    if (_text.substr(_pos, word.size()) != word)
        _fail("expected a value, found " + _describe_here());
    _pos += word.size();
}

// Steps into the container whose bracket is at _pos.
void JsonReader::_enter() {
    if (_depth >= MAX_DEPTH) _fail("nesting deeper than " + std::to_string(MAX_DEPTH) + " levels");
    ++_depth;
    ++_pos;
}

void JsonReader::_skip_space_slow() {
    if (_at_end() || !_is_space(_peek())) return;
    if (_copy != nullptr) _copy_up_to(_dropped + _pos);  // the copy leaves it out
    while (!_at_end() && _is_space(_peek())) ++_pos;
    if (_copy != nullptr) _copied = _dropped + _pos;
}

void JsonReader::_fail_at(std::size_t at, const std::string& what) {
    // The whole text's encoding is checked before its grammar, so a fault of
    // encoding further on is the one to report. The rest is only scanned:
    // what was read is let go as it goes (only its lines still count), so a
    // planted endless or huge file costs no more memory than a valid one.
    const std::string message = "invalid JSON at " + _position(at) + ": " + what;
    _copy = nullptr;
    do {
        _pos = _keep = _text.size();
    } while (_more());
    throw Error(message);
}

std::string JsonReader::_describe_here() {
    if (_at_end()) return "the end of the text";
    std::size_t i = _pos;
    const char32_t c = _wtf8 ? next_wtf8_char(_text, i) : next_char(_text, i);
    if (c <= 0x20 || c >= 0x7F) return code_point_name(c);
    return std::string{'\'', static_cast<char>(c), '\''};
}

}  // namespace dorvex
