// Any input either reads (as JSON, and as an index) or fails with an Error;
// whatever reads is written, read again to the same value, and written again
// to the same bytes. Read in pieces of a few bytes, it gives the same value
// or the same error as read whole, and the reader's compact copy of what it
// walked is the writer's text of that value. An index judges its integrity
// hash against the writer's text of its "idx", whatever form the file has.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/hashfile.h"
#include "core/index_file.h"
#include "platform/error.h"
#include "platform/json_reader.h"
#include "platform/json_writer.h"

namespace {

using namespace dorvex;

void check(bool ok) {
    if (!ok) std::abort();
}

template <typename Parse>
void check_json(std::string_view input, Parse parse) {
    std::optional<JsonValue> value;
    try {
        value = parse(input);
    } catch (const Error&) {
        return;
    }
    const std::string text = JsonWriter::write(*value);
    const JsonValue again = JsonReader::parse(text);
    check(again == *value);
    check(JsonWriter::write(again) == text);
}

std::string outcome_of(const auto& read) {
    try {
        return JsonWriter::write(read());
    } catch (const Error& e) {
        return std::string("error: ") + e.what();
    }
}

// Reads the value member by member where it is an object, as the index
// reader does, with the compact copy flushed after each member.
JsonValue read_copying(JsonReader& reader, std::string& copy) {
    reader.start_copy(copy);
    if (!reader.next_is_object()) return reader.read_value();
    JsonValue::Object members;
    reader.enter_object();
    std::string key;
    while (reader.next_member(key)) {
        members.emplace_back(key, reader.read_value());
        reader.flush_copy();
    }
    return JsonValue(std::move(members));
}

void check_pieces(std::string_view input) {
    const std::size_t piece = 1 + input.size() % 7;
    std::size_t at = 0;
    const std::string pieces = outcome_of([&] {
        JsonReader reader([&](char* p, std::size_t n) {
            const std::size_t k = std::min({n, piece, input.size() - at});
            std::memcpy(p, input.data() + at, k);
            at += k;
            return k;
        });
        std::string copy;
        JsonValue value = read_copying(reader, copy);
        reader.stop_copy();
        reader.finish();
        check(copy == JsonWriter::write(value));
        return value;
    });
    check(pieces == outcome_of([&] { return JsonReader::parse(input); }));
}

void check_index(std::string_view input) {
    std::optional<IndexFile> index;
    try {
        index = IndexFile::parse(input, "fuzz/.dorvex");
    } catch (const Error&) {
        return;
    }
    const std::string bytes = IndexFile::serialize(index->entries);
    const IndexFile again = IndexFile::parse(bytes, "fuzz/.dorvex");
    check(again.layout == IndexLayout::CURRENT && again.intact);
    check(again.entries == index->entries);
    check(IndexFile::serialize(again.entries) == bytes);
}

// The last "idx_hash" is appended as the MD5 of the writer's text of the
// last "idx": the index must be intact, and with another hash it must not.
void check_verdict(std::string_view input) {
    JsonValue top;
    try {
        top = JsonReader::parse(input);
    } catch (const Error&) {
        return;
    }
    const JsonValue* idx = top.find("idx");
    if (idx == nullptr || !idx->is_object() || top.find("data") != nullptr) return;
    const std::size_t close = input.rfind('}');
    const std::string hash = hashtext(JsonWriter::write(*idx));
    for (const std::string& stored : {hash, "0" + hash.substr(1), "1" + hash.substr(1)}) {
        const std::string bytes = std::string(input.substr(0, close)) + ",\"idx_hash\":\"" +
                                  stored + "\"" + std::string(input.substr(close));
        check(IndexFile::parse(bytes, "fuzz/.dorvex").intact == (stored == hash));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_json(input, [](std::string_view s) { return JsonReader::parse(s); });
    check_json(input, [](std::string_view s) { return JsonReader::parse_wtf8(s); });
    check_pieces(input);
    check_index(input);
    check_verdict(input);
    return 0;
}
