#include "core/index_file.h"

#include "core/hashfile.h"
#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/json_reader.h"
#include "platform/json_writer.h"
#include "platform/utf8.h"
#include "platform/wtf8.h"

namespace dorvex {

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& what) {
    throw Error("index '" + path + "': " + what);
}

JsonValue parse_document(std::string_view bytes, const std::string& path) {
    try {
        return JsonReader::parse(bytes);
    } catch (const Error& e) {
        fail(path, e.what());
    }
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

IndexFile current_layout(JsonValue& idx, const JsonValue* idx_hash, const std::string& path) {
    if (!idx.is_object()) fail(path, "\"idx\" is not an object");
    IndexFile result;
    result.layout = IndexLayout::CURRENT;
    // The hash covers the value as read, written again in the compact form.
    const std::string* stored = idx_hash != nullptr ? idx_hash->if_string() : nullptr;
    result.intact = stored != nullptr && *stored == hashtext(JsonWriter::write(idx));
    for (auto& [key, value] : idx.as_object()) {
        IndexEntry entry = IndexEntry::from_json(std::move(value));
        value = JsonValue();  // give the entry's memory back as we go
        if (auto name = wtf8_to_name(std::move(key)))
            result.entries.set(std::move(*name), std::move(entry));
    }
    return result;
}

// The first rule that applies wins; "v" plays no part.
IndexFile interpret(JsonValue& doc, const std::string& path) {
    if (!doc.is_object()) fail(path, "the top-level value is not an object");
    if (const JsonValue* data = doc.find("data")) return first_layout(*data, path);
    if (JsonValue* idx = doc.find("idx")) return current_layout(*idx, doc.find("idx_hash"), path);
    return IndexFile{};
}

void write_name(std::string_view name, std::string& out) {
    if (find_invalid_utf8(name) == std::string_view::npos)
        JsonWriter::write_string(name, out);
    else
        JsonWriter::write_string(name_to_wtf8(name), out);
}

}  // namespace

IndexFile IndexFile::parse(std::string_view bytes, const std::string& path) {
    JsonValue doc = parse_document(bytes, path);
    return interpret(doc, path);
}

IndexFile IndexFile::read(const std::string& path) {
    JsonValue doc;
    {
        const std::string bytes = read_file(path);
        doc = parse_document(bytes, path);
    }  // the bytes go before the entries are built
    return interpret(doc, path);
}

std::string IndexFile::serialize(const IndexMap& entries) {
    std::string out;
    out.reserve(64 + 128 * entries.size());
    out += "{\"v\":";
    JsonWriter::write_integer(VERSION, out);
    out += ",\"idx\":";
    const std::size_t idx_start = out.size();
    out.push_back('{');
    bool first = true;
    for (const auto& [name, entry] : entries) {
        if (!first) out.push_back(',');
        first = false;
        write_name(name, out);
        out.push_back(':');
        entry.write_json(out);
    }
    out.push_back('}');
    const std::string hash = hashtext(std::string_view(out).substr(idx_start));
    out += ",\"idx_hash\":\"" + hash + "\"}";
    return out;
}

}  // namespace dorvex
