// One file's record in an index: `mod` (ms), `a` (algorithm), `h` (digest), or
// the older form with "md5". Values read are kept unchecked, of any JSON type,
// and are written back as they were read.
//
// A million-file directory holds two indexes in memory at once, so a member in
// the form the system writes is held compact: an integer time, the algorithm
// as a small number, the digest as raw bytes (turned into hex only when
// written or shown). A member in any other form (another type, an unknown
// algorithm, hex in capitals or of the wrong length, and "md5" of the older
// form) is kept as read, on the heap. Both hold the same values: comparing,
// writing and the accessors never tell them apart. to_current_form throws
// Error when the older form lacks "mod".
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/hash_algo.h"
#include "platform/boxed.h"
#include "platform/digest_bytes.h"
#include "platform/json_value.h"

namespace dorvex {

class IndexEntry {
  public:
    IndexEntry() = default;
    // An entry with these members, each absent when empty.
    IndexEntry(std::optional<JsonValue> mod, std::optional<JsonValue> a, std::optional<JsonValue> h,
               std::optional<JsonValue> md5);

    // The entry of a hashed file; `h` is the digest in hex.
    static IndexEntry computed(std::int64_t mod, std::string_view a, std::string_view h);
    // The same from the digest's digest_size(algo) bytes; `algo` is not NONE.
    static IndexEntry computed(std::int64_t mod, HashAlgo algo, const unsigned char* digest);
    // The entry of a file that was listed but not hashed: no `mod`, no `h`.
    static IndexEntry listed(std::string_view a);
    // The members "mod", "a", "h" and "md5" of an entry object as read (the
    // last one where a name repeats); others are dropped. A value that is not
    // an object gives an entry without members.
    static IndexEntry from_json(JsonValue value);
    // Keeps one member of an entry object as read: "mod", "a", "h" or "md5"
    // replace what the entry held; other names are dropped. The members may
    // come in any order. take_text is the same for a text value, without
    // building a JsonValue.
    void take_member(std::string_view key, JsonValue value);
    void take_text(std::string_view key, std::string_view text);

    bool has_mod() const { return _has_mod || _kept().mod; }
    bool has_a() const { return _algo != Algo::NONE || _kept().a; }
    bool has_h() const { return !_h.empty() || _kept().h; }
    // The older form: any entry with an "md5" member, whatever else it holds.
    bool has_md5() const { return _kept().md5.has_value(); }
    // Whether any member is kept as read rather than compact (memory only:
    // the values are the same either way).
    bool kept_as_read() const { return static_cast<bool>(_as_read); }

    // The members as values, made on request (for errors and tests).
    std::optional<JsonValue> mod() const;
    std::optional<JsonValue> a() const;
    std::optional<JsonValue> h() const;
    std::optional<JsonValue> md5() const;

    // The algorithm when "a" is text, else nullptr.
    const std::string* a_text() const;
    // `mod` when it is an integer (the type the system writes).
    std::optional<std::int64_t> mod_integer() const;
    // Whether `mod` is a number of either kind.
    bool mod_is_number() const;
    // Orders `mod` against a time; throws Error when `mod` is not a number.
    std::partial_ordering compare_mod(std::int64_t other) const;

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

    // The same members with the same values. Each value has exactly one
    // place (see the fields), so the fields compare as the values do.
    bool operator==(const IndexEntry& other) const = default;

  private:
    using Algo = HashAlgo;

    // The members not in the form the system writes, as read.
    struct AsRead {
        std::optional<JsonValue> mod;
        std::optional<JsonValue> a;
        std::optional<JsonValue> h;
        std::optional<JsonValue> md5;
        bool empty() const { return !mod && !a && !h && !md5; }
        bool operator==(const AsRead&) const = default;
    };
    using Slot = std::optional<JsonValue> AsRead::*;
    static const AsRead NOTHING_KEPT;

    const AsRead& _kept() const { return _as_read ? *_as_read : NOTHING_KEPT; }
    // Keeps the member as read, or with nullopt lets it go from there; the
    // box goes with its last member.
    void _keep(Slot slot, std::optional<JsonValue> value);
    void _set_mod(JsonValue value);
    // `algo` is NONE when "a" is kept as read (`as_read`).
    void _set_a(Algo algo, std::optional<JsonValue> as_read);
    void _set_h(JsonValue value);
    void _set_h_text(std::string_view text);
    // Removes "h" and returns it, as a value.
    std::optional<JsonValue> _take_h();

    // Where each member is: "mod" in _mod when an integer; "a" in _algo when
    // it names an algorithm; "h" in _h when it is the lowercase hex of a
    // digest of that algorithm; anything else, and "md5", in _as_read, which
    // is empty (no box) when nothing is kept there. A compact field that is
    // not in use holds its zero value.
    std::int64_t _mod = 0;
    // Shares its padding with the small fields after it, which keeps an
    // entry at 56 bytes.
    [[no_unique_address]] DigestBytes _h;
    Algo _algo = Algo::NONE;
    bool _has_mod = false;
    Boxed<AsRead> _as_read;
};

static_assert(sizeof(IndexEntry) <= 56, "a million-entry index holds one per file");
static_assert(std::is_nothrow_move_constructible_v<IndexEntry>);

}  // namespace dorvex
