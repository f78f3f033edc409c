/*
 * Holds each member of an index entry in one of two places: compact fields, or a heap box of
 * values kept as read. take_member and take_text send each incoming member to its place, and the
 * accessors rebuild values from whichever place holds them. Every setter keeps each member in
 * exactly one place: filling a compact field clears its as-read slot, and the box goes when its
 * last slot empties. Because "a" decides how "h" is parsed, changing the algorithm takes "h" out
 * and places it again.
 */
#include "core/index_entry.h"

#include <utility>

#include "platform/error.h"
#include "platform/json_writer.h"

namespace dorvex {

namespace {

enum class Member : std::uint8_t { MOD, A, H, MD5, OTHER };

// Keys match exactly; any other spelling gives OTHER, which both take paths drop.
Member member_of(std::string_view key) {
    if (key == "mod") return Member::MOD;
    if (key == "a") return Member::A;
    if (key == "h") return Member::H;
    if (key == "md5") return Member::MD5;
    return Member::OTHER;
}

}  // namespace

// Returned by _kept when there is no box, so readers of kept slots need no null check.
const IndexEntry::AsRead IndexEntry::NOTHING_KEPT{};

// The order of these calls does not matter for "h": setting "a" later re-places any "h" already
// held.
IndexEntry::IndexEntry(std::optional<JsonValue> mod, std::optional<JsonValue> a,
                       std::optional<JsonValue> h, std::optional<JsonValue> md5) {
    if (mod) take_member("mod", std::move(*mod));
    if (a) take_member("a", std::move(*a));
    if (h) take_member("h", std::move(*h));
    if (md5) take_member("md5", std::move(*md5));
}

IndexEntry IndexEntry::computed(std::int64_t mod, std::string_view a, std::string_view h) {
    IndexEntry entry;
    entry._mod = mod;
    entry._has_mod = true;
    entry.take_text("a", a);
    entry.take_text("h", h);
    return entry;
}

// The digest bytes go straight into the compact field, with no hex round trip.
IndexEntry IndexEntry::computed(std::int64_t mod, Algo algo, const unsigned char* digest) {
    IndexEntry entry;
    entry._mod = mod;
    entry._has_mod = true;
    entry._algo = algo;
    entry._h = DigestBytes(digest, digest_size(algo));
    return entry;
}

IndexEntry IndexEntry::listed(std::string_view a) {
    IndexEntry entry;
    entry.take_text("a", a);
    return entry;
}

IndexEntry IndexEntry::from_json(JsonValue value) {
    IndexEntry entry;
    if (!value.is_object()) return entry;
    // A repeated key replaces what the entry held, so the last occurrence wins.
    for (auto& [key, member] : value.as_object()) entry.take_member(key, std::move(member));
    return entry;
}

void IndexEntry::take_member(std::string_view key, JsonValue value) {
    // A text value takes the text path, where "a" may become compact and "h" may be parsed as hex.
    if (const std::string* text = value.if_string()) return take_text(key, *text);
    switch (member_of(key)) {
        case Member::MOD:
            return _set_mod(std::move(value));
        case Member::A:
            return _set_a(Algo::NONE, std::move(value));
        case Member::H:
            return _set_h(std::move(value));
        case Member::MD5:
            // "md5" is never compact; it stays as read until to_current_form.
            return _keep(&AsRead::md5, std::move(value));
        case Member::OTHER:
            return;
    }
}

void IndexEntry::take_text(std::string_view key, std::string_view text) {
    switch (member_of(key)) {
        case Member::MOD:
            // A text "mod" is not an integer, so _set_mod keeps it as read.
            return _set_mod(JsonValue(std::string(text)));
        case Member::A: {
            const Algo algo = hash_algo_of(text);
            // A known algorithm name goes compact and nothing is kept; any other text is kept as
            // read with the algorithm NONE.
            if (algo != Algo::NONE) return _set_a(algo, std::nullopt);
            return _set_a(Algo::NONE, JsonValue(std::string(text)));
        }
        case Member::H:
            return _set_h_text(text);
        case Member::MD5:
            return _keep(&AsRead::md5, JsonValue(std::string(text)));
        case Member::OTHER:
            return;
    }
}

void IndexEntry::_keep(Slot slot, std::optional<JsonValue> value) {
    if (value) {
        // get_or_make creates the box on the first kept member.
        _as_read.get_or_make().*slot = std::move(value);
    } else if (_as_read) {
        (*_as_read).*slot = std::nullopt;
        // Dropping the empty box keeps kept_as_read and operator== alike for entries that hold the
        // same values.
        if (_as_read->empty()) _as_read.reset();
    }
}

void IndexEntry::_set_mod(JsonValue value) {
    _has_mod = value.is_integer();
    // Only an integer goes compact; for a fraction or a text, _mod is reset to 0, so unused
    // compact fields compare equal.
    _mod = _has_mod ? value.as_integer() : 0;
    _keep(&AsRead::mod, _has_mod ? std::nullopt : std::optional(std::move(value)));
}

void IndexEntry::_set_a(Algo algo, std::optional<JsonValue> as_read) {
    // Whether "h" is compact depends on the algorithm: it is placed again.
    std::optional<JsonValue> h = _take_h();
    _algo = algo;
    _keep(&AsRead::a, std::move(as_read));
    if (h) _set_h(std::move(*h));
}

void IndexEntry::_set_h(JsonValue value) {
    const std::string* text = value.if_string();
    // The hex must be lowercase and of the current algorithm's digest length; otherwise the digest
    // is empty and the value is kept as read.
    _h = text ? DigestBytes::from_lower_hex(*text, digest_size(_algo)) : DigestBytes();
    _keep(&AsRead::h, _h.empty() ? std::optional(std::move(value)) : std::nullopt);
}

void IndexEntry::_set_h_text(std::string_view text) {
    DigestBytes digest = DigestBytes::from_lower_hex(text, digest_size(_algo));
    // A JsonValue is built only when the text cannot go compact.
    if (digest.empty()) return _set_h(JsonValue(std::string(text)));
    _h = std::move(digest);
    _keep(&AsRead::h, std::nullopt);
}

std::optional<JsonValue> IndexEntry::_take_h() {
    if (!has_h()) return std::nullopt;
    // The value is read from whichever place holds it before both places are cleared.
    std::optional<JsonValue> taken = h();
    _h = DigestBytes();
    _keep(&AsRead::h, std::nullopt);
    return taken;
}

std::optional<JsonValue> IndexEntry::mod() const {
    if (_has_mod) return JsonValue(_mod);
    return _kept().mod;
}

std::optional<JsonValue> IndexEntry::a() const {
    if (_algo != Algo::NONE) return JsonValue(hash_algo_name(_algo));
    return _kept().a;
}

std::optional<JsonValue> IndexEntry::h() const {
    if (!_h.empty()) return JsonValue(_h.hex());
    return _kept().h;
}

std::optional<JsonValue> IndexEntry::md5() const {
    return _kept().md5;
}

const std::string* IndexEntry::a_text() const {
    if (_algo != Algo::NONE) return &hash_algo_name(_algo);
    const std::optional<JsonValue>& a = _kept().a;
    return a ? a->if_string() : nullptr;
}

std::optional<std::int64_t> IndexEntry::mod_integer() const {
    // An integer "mod" is always compact.
    return _has_mod ? std::optional(_mod) : std::nullopt;
}

bool IndexEntry::mod_is_number() const {
    const std::optional<JsonValue>& mod = _kept().mod;
    return _has_mod || (mod && mod->is_number());
}

std::partial_ordering IndexEntry::compare_mod(std::int64_t other) const {
    // A compact time orders totally against `other`.
    if (_has_mod) return _mod <=> other;
    const std::optional<JsonValue>& mod = _kept().mod;
    // Only a missing "mod" throws here; a kept value of another kind is left to compare_number.
    if (!mod) throw Error("index entry has no \"mod\"");
    return mod->compare_number(other);
}

bool IndexEntry::same_h(const IndexEntry& other) const {
    // Equal lowercase hex texts are equal bytes of equal length.
    if (!_h.empty() && !other._h.empty()) return _h == other._h;
    // A digest missing on either side never matches, even when both are missing.
    if (!has_h() || !other.has_h()) return false;
    const std::optional<JsonValue> mine = h();
    const std::optional<JsonValue> theirs = other.h();
    // Kept values that are not text never match, even when they are equal.
    return mine->is_string() && theirs->is_string() && mine->as_string() == theirs->as_string();
}

bool IndexEntry::same_mod(const IndexEntry& other) const {
    // Kept times never count as the same, even equal fractions or equal texts.
    return _has_mod && other._has_mod && _mod == other._mod;
}

void IndexEntry::to_current_form() {
    if (!has_md5()) return;
    if (!has_mod()) throw Error("index entry of the older form has no \"mod\"");
    // Moved out before _keep clears the slot, which may free the box.
    JsonValue md5 = std::move(*_as_read->md5);
    _keep(&AsRead::md5, std::nullopt);
    _take_h();  // replaced by the value of "md5"
    // "a" is set before "h", so the "md5" value is parsed as MD5 hex and can go compact.
    _set_a(Algo::MD5, std::nullopt);
    _set_h(std::move(md5));
}

void IndexEntry::write_json(std::string& out) const {
    bool first = true;
    // Writes "{" before the first key and "," before each later one.
    const auto key = [&](const char* name) {
        out += first ? "{\"" : ",\"";
        first = false;
        out += name;
        out += "\":";
    };
    const auto kept = [&](const char* name, const std::optional<JsonValue>& value) {
        if (!value) return;
        key(name);
        JsonWriter::write(*value, out);
    };
    if (_has_mod) {
        key("mod");
        JsonWriter::write_integer(_mod, out);
    } else {
        kept("mod", _kept().mod);
    }
    if (_algo != Algo::NONE) {
        key("a");
        out.push_back('"');
        out += hash_algo_name(_algo);
        out.push_back('"');
    } else {
        kept("a", _kept().a);
    }
    if (!_h.empty()) {
        key("h");
        out.push_back('"');
        _h.append_hex(out);
        out.push_back('"');
    } else {
        kept("h", _kept().h);
    }
    kept("md5", _kept().md5);
    // An entry without members still writes "{}".
    if (first) out.push_back('{');
    out.push_back('}');
}

}  // namespace dorvex
