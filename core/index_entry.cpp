#include "core/index_entry.h"

#include "platform/error.h"
#include "platform/json_writer.h"

namespace dorvex {

IndexEntry IndexEntry::computed(std::int64_t mod, std::string a, std::string h) {
    return IndexEntry{JsonValue(mod), JsonValue(std::move(a)), JsonValue(std::move(h)), {}};
}

IndexEntry IndexEntry::listed(std::string a) {
    IndexEntry entry;
    entry.a = JsonValue(std::move(a));
    return entry;
}

IndexEntry IndexEntry::from_json(JsonValue value) {
    IndexEntry entry;
    if (!value.is_object()) return entry;
    for (auto& [key, member] : value.as_object()) entry.take_member(key, std::move(member));
    return entry;
}

void IndexEntry::take_member(std::string_view key, JsonValue value) {
    if (key == "mod")
        mod = std::move(value);
    else if (key == "a")
        a = std::move(value);
    else if (key == "h")
        h = std::move(value);
    else if (key == "md5")
        md5 = std::move(value);
}

bool IndexEntry::same_h(const IndexEntry& other) const {
    const std::string* mine = h ? h->if_string() : nullptr;
    const std::string* theirs = other.h ? other.h->if_string() : nullptr;
    return mine != nullptr && theirs != nullptr && *mine == *theirs;
}

bool IndexEntry::same_mod(const IndexEntry& other) const {
    return mod && other.mod && mod->is_integer() && other.mod->is_integer() &&
           mod->as_integer() == other.mod->as_integer();
}

void IndexEntry::to_current_form() {
    if (!md5) return;
    if (!mod) throw Error("index entry of the older form has no \"mod\"");
    a = JsonValue("md5");
    h = std::move(md5);
    md5.reset();
}

void IndexEntry::write_json(std::string& out) const {
    out.push_back('{');
    bool first = true;
    const auto member = [&](const char* key, const std::optional<JsonValue>& value) {
        if (!value) return;
        if (!first) out.push_back(',');
        first = false;
        JsonWriter::write_string(key, out);
        out.push_back(':');
        JsonWriter::write(*value, out);
    };
    member("mod", mod);
    member("a", a);
    member("h", h);
    member("md5", md5);
    out.push_back('}');
}

}  // namespace dorvex
