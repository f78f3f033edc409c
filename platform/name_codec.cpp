/*
 * Converts file names between raw bytes, code points and WTF-8 text, with each byte outside a
 * well-formed UTF-8 sequence standing for U+DC00 plus that byte. decode_name and encode_name build
 * on next_name_char and the name-byte helpers from the header. name_to_wtf8 writes each such byte
 * as its surrogate, and wtf8_to_name reverses that. wtf8_to_name rejects any text that no name
 * produces by encoding its result again and comparing.
 */
#include "platform/name_codec.h"

#include "platform/utf8.h"
#include "platform/wtf8.h"

namespace dorvex {

char32_t next_name_char(std::string_view s, std::size_t& i) {
    const std::size_t at = i;
    const char32_t c = next_char(s, i);
    // The offending byte is read at the saved start, since next_char has already moved i.
    return c == INVALID_CHAR ? name_byte_char(static_cast<unsigned char>(s[at])) : c;
}

std::u32string decode_name(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) out.push_back(next_name_char(bytes, i));
    return out;
}

std::string encode_name(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        // A name-byte code point turns back into its raw byte, so U+DCFF gives 0xFF and a decoded
        // name encodes to its original bytes.
        if (is_name_byte(c))
            out.push_back(name_byte_of(c));
        else
            append_utf8(out, c);
    }
    return out;
}

std::string name_to_wtf8(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    std::size_t i = 0;
    while (i < name.size()) {
        const std::size_t at = i;
        // Byte 0xFF becomes U+DCFF in UTF-8 form, ED B3 BF; well-formed sequences are copied
        // unchanged.
        if (next_char(name, i) == INVALID_CHAR)
            append_utf8(out, name_byte_char(static_cast<unsigned char>(name[at])));
        else
            out.append(name, at, i - at);
    }
    return out;
}

std::optional<std::string> wtf8_to_name(std::string text) {
    // Without 0xED there is no surrogate, and strict UTF-8 is its own name.
    if (text.find('\xED') == std::string::npos) {
        if (find_invalid_utf8(text) != std::string::npos) return std::nullopt;
        return text;
    }
    std::string name;
    name.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        const char32_t c = next_wtf8_char(text, i);
        // ED B3 BF decodes to U+DCFF and gives byte 0xFF again; any other surrogate, such as
        // U+D800, maps to no name.
        if (is_name_byte(c))
            name.push_back(name_byte_of(c));
        else if (c == INVALID_CHAR || is_surrogate(c))
            return std::nullopt;
        else
            name.append(text, at, i - at);
    }
    // Escaped bytes that decode together would have been written unescaped.
    if (name_to_wtf8(name) != text) return std::nullopt;
    return name;
}

}  // namespace dorvex
