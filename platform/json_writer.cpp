/*
 * Serializes a JsonValue into one compact string by recursing through arrays and objects and
 * appending to a single output buffer. Integers go through std::to_chars, other numbers copy their
 * kept text, and each text, object keys included, goes through write_string. write_string copies
 * runs of plain ASCII unchanged, found by plain_run, and sends every other character through
 * write_char to be escaped. Text that is not well-formed WTF-8 throws an Error naming the byte
 * offset where decoding failed.
 */
#include "platform/json_writer.h"

#include <charconv>

#include "platform/byte_words.h"
#include "platform/error.h"
#include "platform/hex.h"
#include "platform/utf8.h"
#include "platform/wtf8.h"

namespace dorvex {

namespace {

// Writes a code unit as backslash, 'u' and four hex digits taken from HEX_DIGITS, most significant
// nibble first; only the low 16 bits of c are used.
void append_u_escape(std::string& out, char32_t c) {
    const char esc[6] = {'\\',
                         'u',
                         HEX_DIGITS[(c >> 12) & 0xF],
                         HEX_DIGITS[(c >> 8) & 0xF],
                         HEX_DIGITS[(c >> 4) & 0xF],
                         HEX_DIGITS[c & 0xF]};
    out.append(esc, 6);
}

// True for the bytes that stand for themselves.
bool is_plain(unsigned char c) {
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
}

// Where the run of bytes that stand for themselves from i ends: many bytes
// are tested at once, as digests and most names are nothing else.
std::size_t plain_run(std::string_view text, std::size_t i) {
    return byte_words::find_first(
        text, i,
        [](const auto& b) { return b.below(0x20) | b.from_del() | b.equal('"') | b.equal('\\'); },
        [](unsigned char c) { return !is_plain(c); });
}

// Only characters that plain_run stopped at arrive here: control characters, DEL, '"', '\\' and
// everything outside ASCII.
void write_char(char32_t c, std::string& out) {
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\r':
            out += "\\r";
            return;
        default:
            break;
    }
    // Above U+FFFF the character becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600, which
    // gives 0xD83D from its high ten bits and 0xDE00 from its low ten. A lone surrogate from WTF-8
    // takes the single escape below.
    if (c >= 0x10000) {
        c -= 0x10000;
        append_u_escape(out, 0xD800 + (c >> 10));
        append_u_escape(out, 0xDC00 + (c & 0x3FF));
    } else {
        append_u_escape(out, c);
    }
}

}  // namespace

std::string JsonWriter::write(const JsonValue& value) {
    std::string out;
    write(value, out);
    return out;
}

void JsonWriter::write(const JsonValue& value, std::string& out) {
    switch (value.kind()) {
        case JsonValue::Kind::NUL:
            out += "null";
            return;
        case JsonValue::Kind::BOOL:
            out += value.as_bool() ? "true" : "false";
            return;
        case JsonValue::Kind::INTEGER:
            write_integer(value.as_integer(), out);
            return;
        case JsonValue::Kind::NUMBER:
            out += value.number_text();
            return;
        case JsonValue::Kind::STRING:
            write_string(value.as_string(), out);
            return;
        case JsonValue::Kind::ARRAY: {
            out.push_back('[');
            bool first = true;
            for (const JsonValue& item : value.as_array()) {
                // A comma goes before every item except the first, so an empty array writes "[]".
                if (!first) out.push_back(',');
                first = false;
                write(item, out);
            }
            out.push_back(']');
            return;
        }
        case JsonValue::Kind::OBJECT: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, member] : value.as_object()) {
                if (!first) out.push_back(',');
                first = false;
                // Keys are escaped and validated like any other text, so a bad key throws too.
                write_string(key, out);
                out.push_back(':');
                write(member, out);
            }
            out.push_back('}');
            return;
        }
    }
}

void JsonWriter::write_string(std::string_view text, std::string& out) {
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        // Copies the whole plain run in one append rather than byte by byte.
        const std::size_t run = plain_run(text, i);
        out.append(text, i, run - i);
        i = run;
        // When the run reached the end there is no character left to decode.
        if (i == text.size()) break;
        // The start is saved because next_wtf8_char advances i, and the error reports where the
        // bad sequence began.
        const std::size_t at = i;
        const char32_t c = next_wtf8_char(text, i);
        if (c == INVALID_CHAR)
            throw Error("cannot write text as JSON: ill-formed byte at offset " +
                        std::to_string(at));
        write_char(c, out);
    }
    out.push_back('"');
}

void JsonWriter::write_integer(std::int64_t i, std::string& out) {
    // The longest int64 in decimal, "-9223372036854775808", takes 20 characters, so 24 bytes
    // always suffice.
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, i);
    out.append(buf, end);
}

}  // namespace dorvex
