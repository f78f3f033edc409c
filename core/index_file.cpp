#include "core/index_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "core/digest_state.h"
#include "platform/atomic_file.h"
#include "platform/bounded_file.h"
#include "platform/byte_words.h"
#include "platform/error.h"
#include "platform/file_descriptor.h"
#include "platform/hex.h"
#include "platform/json_reader.h"
#include "platform/json_writer.h"
#include "platform/name_codec.h"
#include "platform/utf8.h"

namespace dorvex {

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& what) {
    throw Error("index '" + path + "': " + what);
}

IndexFile first_layout(const JsonValue& data, const std::string& path) {
    if (!data.is_string()) fail(path, "\"data\" is not text");
    JsonValue list;
    try {
        list = JsonReader::parse_wtf8(data.as_string());
    } catch (const Error& e) {
        fail(path, std::string("\"data\": ") + e.what());
    }
    if (!list.is_array()) fail(path, "\"data\" does not hold an array");
    IndexFile result;
    result.layout = IndexLayout::FIRST;
    result.entries.reserve(list.as_array().size());
    std::size_t number = 0;
    for (JsonValue& element : list.as_array()) {
        const std::string which = "element " + std::to_string(++number) + " of \"data\"";
        if (!element.is_object()) fail(path, which + " is not an object");
        const auto member = [&](const char* key) {
            JsonValue* value = element.find(key);
            if (value == nullptr) fail(path, which + " has no \"" + key + "\"");
            return value;
        };
        JsonValue* name = member("name");
        JsonValue* mod = member("mod");
        JsonValue* md5 = member("md5");
        if (!name->is_string()) fail(path, which + ": \"name\" is not text");
        IndexEntry entry{std::move(*mod), JsonValue("md5"), std::move(*md5), {}};
        if (auto file = wtf8_to_name(std::move(name->as_string())))
            result.entries.set(std::move(*file), std::move(entry));
    }
    return result;
}

// What the top-level members gave; the last of a repeated member counts.
struct Members {
    std::optional<JsonValue> data;
    bool has_idx = false;
    std::optional<IndexMap> idx;  // empty when "idx" is not an object
    std::string idx_md5;          // hashtext of the compact text of "idx"
    std::optional<JsonValue> idx_hash;
};

// The compact text of "idx" is fed to MD5 in pieces of about this size.
constexpr std::size_t PIECE = 1 << 16;

void digest_update(DigestState& md5, std::string& text) {
    md5.update(text);
    text.clear();
}

// An entry as this system writes it: `"NAME":{"mod":N,"a":"ALGO","h":"HEX"}`,
// after a comma unless it is the first. Such text is in compact form already,
// and taking it apart here spares the reader's general walk for nearly every
// entry of a large index.
struct UsualEntry {
    std::string_view key;
    std::int64_t mod = 0;
    std::string_view algo;
    std::string_view hex;
};

// Bytes read ahead for one usual entry: a long name's entry goes the general way.
constexpr std::size_t USUAL_AHEAD = 256;

// The position of the closing quote of the text that begins at s[i], when
// every character of it stands for itself in compact form (printable ASCII,
// no escape); npos for any other text or when s ends first.
std::size_t plain_text_end(std::string_view s, std::size_t i) {
    using Block = byte_words::Block;
    for (; i + Block::SIZE <= s.size(); i += Block::SIZE) {
        const Block b(s.data() + i);
        const Block::Mask odd = b.below(0x20) | b.from_del() | b.equal('"') | b.equal('\\');
        if (odd == 0) continue;
        const std::size_t end = i + Block::first(odd);
        return s[end] == '"' ? end : std::string_view::npos;
    }
    for (; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"') return i;
        if (c < 0x20 || c >= 0x7F || c == '\\') break;
    }
    return std::string_view::npos;
}

// Reads one usual entry from the start of s; returns the bytes it takes, or
// 0 (nothing read) for anything else: white space, escapes, other members or
// another order, a number the general reader keeps in another form (zero,
// minus zero, over 18 digits, a fraction).
std::size_t read_usual(std::string_view s, bool first, UsualEntry& out) {
    std::size_t i = 0;
    const auto literal = [&](std::string_view word) {
        if (s.substr(i, word.size()) != word) return false;
        i += word.size();
        return true;
    };
    const auto text = [&](std::string_view& into) {
        const std::size_t end = plain_text_end(s, i);
        if (end == std::string_view::npos) return false;
        into = s.substr(i, end - i);
        i = end + 1;
        return true;
    };
    if (!first && !literal(",")) return 0;
    if (!literal("\"") || !text(out.key) || !literal(":{\"mod\":")) return 0;
    const bool negative = literal("-");
    if (i >= s.size() || s[i] < '1' || s[i] > '9') return 0;
    constexpr std::size_t MAX_DIGITS = 18;  // cannot overflow
    std::int64_t mod = 0;
    for (const std::size_t from = i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        if (i - from == MAX_DIGITS) return 0;
        mod = 10 * mod + (s[i] - '0');
    }
    out.mod = negative ? -mod : mod;
    if (!literal(",\"a\":\"") || !text(out.algo) || !literal(",\"h\":\"") || !text(out.hex) ||
        !literal("}"))
        return 0;
    return i;
}

// Reads "idx" one member at a time; the reader's compact copy of it is fed to
// MD5 in pieces and each member becomes an entry. Neither a tree of the
// whole index nor its text is ever held, which keeps a large index fast to
// load and small in memory. The copy is the text the writer would give the
// values read, made without writing them again: most of it is copied as it
// stands.
void read_idx(JsonReader& reader, Members& members) {
    DigestState md5(HashAlgo::MD5);
    std::string text;
    text.reserve(2 * PIECE);
    IndexMap entries;
    std::string key;
    std::string member;
    std::string value_text;  // reused: a digest needs no allocation of its own
    reader.start_copy(text);
    reader.enter_object();
    for (bool first = true;; first = false) {
        UsualEntry usual;
        if (const std::size_t n = read_usual(reader.ahead(USUAL_AHEAD), first, usual)) {
            // A plain key is strict UTF-8 and names itself; the members are
            // given to the entry as the general walk gives them.
            IndexEntry entry = IndexEntry::computed(usual.mod, usual.algo, usual.hex);
            entries.set(usual.key, std::move(entry));
            reader.skip_members(n);
            reader.flush_copy();
            if (text.size() >= PIECE) digest_update(md5, text);
            continue;
        }
        if (!reader.next_member(key)) break;
        IndexEntry entry;
        if (reader.next_is_object()) {
            // The entry's members go straight into the entry, one by one.
            reader.enter_object();
            while (reader.next_member(member)) {
                if (reader.next_is_string()) {
                    reader.read_string(value_text);
                    entry.take_text(member, value_text);
                } else {
                    entry.take_member(member, reader.read_value());
                }
            }
        } else {
            reader.read_value();  // no members
        }
        reader.flush_copy();
        if (text.size() >= PIECE) digest_update(md5, text);
        // A key without a surrogate is strict UTF-8 and names itself.
        if (key.find('\xED') == std::string::npos)
            entries.set(key, std::move(entry));
        else if (auto name = wtf8_to_name(key))
            entries.set(*name, std::move(entry));
    }
    reader.stop_copy();
    digest_update(md5, text);
    members.idx = std::move(entries);
    members.idx_md5 = md5.hex();
}

Members read_members(JsonReader& reader, bool& top_is_object) {
    Members members;
    top_is_object = reader.next_is_object();
    if (!top_is_object) {
        reader.read_value();
        reader.finish();
        return members;
    }
    reader.enter_object();
    std::string key;
    while (reader.next_member(key)) {
        if (key == "idx") {
            members.has_idx = true;
            members.idx.reset();
            if (reader.next_is_object()) {
                read_idx(reader, members);
                continue;
            }
        }
        JsonValue value = reader.read_value();
        if (key == "data") members.data = std::move(value);
        if (key == "idx_hash") members.idx_hash = std::move(value);
    }
    reader.finish();
    return members;
}

// The first rule that applies wins; "v" plays no part.
// make_reader returns the JsonReader over the bytes. A failure to read the
// file itself keeps the platform's message.
template <typename MakeReader>
IndexFile interpret(const MakeReader& make_reader, const std::string& path) {
    Members members;
    bool top_is_object = false;
    try {
        JsonReader reader = make_reader();
        members = read_members(reader, top_is_object);
    } catch (const SystemError&) {
        throw;
    } catch (const Error& e) {
        fail(path, e.what());
    }
    if (!top_is_object) fail(path, "the top-level value is not an object");
    if (members.data) return first_layout(*members.data, path);
    if (!members.has_idx) {
        // An integrity hash without what it covers: the entries were lost
        // (a damaged "idx" key), which must not pass as an empty index.
        IndexFile result;
        if (members.idx_hash) {
            result.layout = IndexLayout::CURRENT;
            result.intact = false;
        }
        return result;
    }
    if (!members.idx) fail(path, "\"idx\" is not an object");
    IndexFile result;
    result.layout = IndexLayout::CURRENT;
    result.entries = std::move(*members.idx);
    const std::string* stored = members.idx_hash ? members.idx_hash->if_string() : nullptr;
    result.intact = stored != nullptr && *stored == members.idx_md5;
    return result;
}

void write_name(std::string_view name, std::string& out) {
    if (find_invalid_utf8(name) == std::string_view::npos)
        JsonWriter::write_string(name, out);
    else
        JsonWriter::write_string(name_to_wtf8(name), out);
}

// Gives the whole document to `sink` in pieces of about PIECE bytes; the
// integrity hash is taken from the pieces of "idx" as they go by.
template <typename Sink>
void write_document(const IndexMap& entries, const Sink& sink) {
    std::string out = "{\"v\":";
    JsonWriter::write_integer(VERSION, out);
    out += ",\"idx\":";
    sink(out);
    out.clear();
    out.reserve(2 * PIECE);
    DigestState md5(HashAlgo::MD5);
    const auto flush = [&] {
        md5.update(out);
        sink(out);
        out.clear();
    };
    out.push_back('{');
    bool first = true;
    for (const auto& [name, entry] : entries) {
        if (!first) out.push_back(',');
        first = false;
        write_name(name, out);
        out.push_back(':');
        entry.write_json(out);
        if (out.size() >= PIECE) flush();
    }
    out.push_back('}');
    flush();
    out = ",\"idx_hash\":\"" + md5.hex() + "\"}";
    sink(out);
}

}  // namespace

IndexFile IndexFile::parse(std::string_view bytes, const std::string& path) {
    return interpret([bytes] { return JsonReader(bytes); }, path);
}

// Read piece by piece: a directory of a million files has an index of over
// a hundred megabytes, which is never held whole.
IndexFile IndexFile::read(const FileRef& at, std::size_t max_size) {
    BoundedFile file(at, max_size, BoundedFile::Limit::NOT_REGULAR);
    const auto source = [&file](char* p, std::size_t n) { return file.read_some(p, n); };
    return interpret([&source] { return JsonReader(JsonReader::Source(source)); }, at.path);
}

std::string IndexFile::serialize(const IndexMap& entries) {
    std::string out;
    out.reserve(64 + 128 * entries.size());
    write_document(entries, [&out](std::string_view piece) { out += piece; });
    return out;
}

void IndexFile::write(const FileRef& at, const IndexMap& entries) {
    AtomicFile file(at);
    write_document(entries, [&file](std::string_view piece) { file.append(piece); });
    file.commit();
}

}  // namespace dorvex
