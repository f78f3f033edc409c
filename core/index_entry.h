// One file's record in an index: `mod` (ms), `a` (algorithm), `h` (digest), or
// the older form with "md5"; values read are kept unchecked, of any JSON type.
// to_current_form throws Error when the older form lacks "mod".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json_value.h"

namespace dorvex {

struct IndexEntry {
    std::optional<JsonValue> mod;
    std::optional<JsonValue> a;
    std::optional<JsonValue> h;
    std::optional<JsonValue> md5;  // only in the older entry form

    // The entry of a hashed file.
    static IndexEntry computed(std::int64_t mod, std::string a, std::string h);
    // The entry of a file that was listed but not hashed: no `mod`, no `h`.
    static IndexEntry listed(std::string a);
    // The members "mod", "a", "h" and "md5" of an entry object as read (the
    // last one where a name repeats); others are dropped. A value that is not
    // an object gives an entry without members.
    static IndexEntry from_json(JsonValue value);
    // Keeps one member of an entry object as read: "mod", "a", "h" or "md5"
    // replace what the entry held; other names are dropped.
    void take_member(std::string_view key, JsonValue value);

    // The older form: any entry with an "md5" member, whatever else it holds.
    bool has_md5() const { return md5.has_value(); }
    // The algorithm when "a" is text, else nullptr.
    const std::string* a_text() const { return a ? a->if_string() : nullptr; }
    // Both digests are texts and equal, byte for byte.
    bool same_h(const IndexEntry& other) const;
    // Both times are integers (the type the system writes) and equal.
    bool same_mod(const IndexEntry& other) const;

    // Turns the older form into the current one: `a` "md5", `h` from "md5",
    // `mod` kept. Throws Error when there is no "mod".
    void to_current_form();

    // Appends the entry object: its present members in the order mod, a, h,
    // then md5 (present only while not converted).
    void write_json(std::string& out) const;

    bool operator==(const IndexEntry&) const = default;
};

}  // namespace dorvex
