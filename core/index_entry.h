// One file's record in an index: `mod` (ms), `a` (algorithm), `h` (digest), or
// the older form with "md5". Values read are kept unchecked, of any JSON type,
// and are written back as they were read.
//
// A million-file directory holds two indexes in memory at once, so the usual
// entry is compact: an integer time, the algorithm as a small number and the
// digest as raw bytes (turned into hex only when written or shown). Anything
// else (an older form, an unknown algorithm, a value of another type, hex in
// capitals or of the wrong length) is kept whole beside it, as read. Both
// forms hold the same values: comparing, writing and the accessors never
// tell them apart. to_current_form throws Error when the older form lacks
// "mod".
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/hash_algo.h"
#include "platform/json_value.h"

namespace dorvex {

class IndexEntry {
  public:
    IndexEntry() = default;
    // An entry with these members, each absent when empty.
    IndexEntry(std::optional<JsonValue> mod, std::optional<JsonValue> a, std::optional<JsonValue> h,
               std::optional<JsonValue> md5);
    IndexEntry(const IndexEntry& other);
    IndexEntry(IndexEntry&& other) noexcept;
    IndexEntry& operator=(const IndexEntry& other);
    IndexEntry& operator=(IndexEntry&& other) noexcept;
    ~IndexEntry();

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
    // replace what the entry held; other names are dropped. take_text is the
    // same for a text value, without building a JsonValue.
    void take_member(std::string_view key, JsonValue value);
    void take_text(std::string_view key, std::string_view text);
    // Takes the compact form when every member allows it; for after the last
    // take_member or take_text of an entry whose members came in another
    // order than the system writes them.
    void compact();

    bool has_mod() const { return _odd ? _odd->mod.has_value() : (_flags & HAS_MOD) != 0; }
    bool has_a() const { return _odd ? _odd->a.has_value() : _algo != Algo::NONE; }
    bool has_h() const { return _odd ? _odd->h.has_value() : (_flags & HAS_H) != 0; }
    // The older form: any entry with an "md5" member, whatever else it holds.
    bool has_md5() const { return _odd && _odd->md5.has_value(); }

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

    // The same members with the same values.
    bool operator==(const IndexEntry& other) const;

  private:
    using Algo = HashAlgo;
    static constexpr std::uint8_t HAS_MOD = 1;
    static constexpr std::uint8_t HAS_H = 2;
    // Digests up to this size live in the entry; longer ones (SHA-512) on
    // the heap.
    static constexpr std::size_t INLINE_DIGEST = 32;

    struct Odd {
        std::optional<JsonValue> mod;
        std::optional<JsonValue> a;
        std::optional<JsonValue> h;
        std::optional<JsonValue> md5;
        bool operator==(const Odd&) const = default;
    };

    static std::size_t _digest_size(Algo algo);
    static bool _is_digest_hex(Algo algo, std::string_view hex);
    unsigned char* _digest();
    const unsigned char* _digest() const;
    std::string _hex() const;
    // Stores a lowercase hex digest of the algorithm's length as bytes;
    // false, with nothing changed, for any other text.
    bool _set_hex(std::string_view hex);
    void _clear_digest();
    // The whole entry as JSON values (the compact fields untouched).
    Odd _as_odd() const;
    // Moves the compact fields into the kept-whole form.
    Odd& _to_odd();
    void _copy_from(const IndexEntry& other);

    std::int64_t _mod = 0;
    union {
        unsigned char _small[INLINE_DIGEST] = {};
        unsigned char* _big;
    };
    std::unique_ptr<Odd> _odd;  // set: the members are all here, as read
    Algo _algo = Algo::NONE;
    std::uint8_t _flags = 0;
};

}  // namespace dorvex
