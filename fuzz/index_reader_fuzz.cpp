// Any input either reads (as JSON, and as an index) or fails with an Error;
// whatever reads is written, read again to the same value, and written again
// to the same bytes. Read in pieces of a few bytes, it gives the same value
// or the same error as read whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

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
        JsonValue value = reader.read_value();
        reader.finish();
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_json(input, [](std::string_view s) { return JsonReader::parse(s); });
    check_json(input, [](std::string_view s) { return JsonReader::parse_wtf8(s); });
    check_pieces(input);
    check_index(input);
    return 0;
}
