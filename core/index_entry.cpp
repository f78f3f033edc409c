#include "core/index_entry.h"

#include <cstring>

#include "platform/error.h"
#include "platform/hex.h"
#include "platform/json_writer.h"

namespace dorvex {

IndexEntry::IndexEntry(std::optional<JsonValue> mod, std::optional<JsonValue> a,
                       std::optional<JsonValue> h, std::optional<JsonValue> md5) {
    _odd = std::make_unique<Odd>(Odd{std::move(mod), std::move(a), std::move(h), std::move(md5)});
    compact();
}

IndexEntry::IndexEntry(const IndexEntry& other) {
    _copy_from(other);
}

IndexEntry::IndexEntry(IndexEntry&& other) noexcept
    : _mod(other._mod), _odd(std::move(other._odd)), _algo(other._algo), _flags(other._flags) {
    std::memcpy(_small, other._small, INLINE_DIGEST);  // or the _big pointer, taken over
    other._flags = 0;
    other._algo = Algo::NONE;
}

IndexEntry& IndexEntry::operator=(const IndexEntry& other) {
    if (this != &other) {
        _clear_digest();
        _copy_from(other);
    }
    return *this;
}

IndexEntry& IndexEntry::operator=(IndexEntry&& other) noexcept {
    if (this != &other) {
        _clear_digest();
        _mod = other._mod;
        _odd = std::move(other._odd);
        _algo = other._algo;
        _flags = other._flags;
        std::memcpy(_small, other._small, INLINE_DIGEST);
        other._flags = 0;
        other._algo = Algo::NONE;
    }
    return *this;
}

IndexEntry::~IndexEntry() {
    _clear_digest();
}

// Expects no digest of its own on the heap. The flags come last, so that a
// failed allocation leaves nothing for the destructor to free.
void IndexEntry::_copy_from(const IndexEntry& other) {
    _odd = other._odd ? std::make_unique<Odd>(*other._odd) : nullptr;
    const std::size_t size = _digest_size(other._algo);
    if (!other._odd && (other._flags & HAS_H) && size > INLINE_DIGEST) {
        auto* big = new unsigned char[size];
        std::memcpy(big, other._big, size);
        _big = big;
    } else {
        std::memcpy(_small, other._small, INLINE_DIGEST);
    }
    _mod = other._mod;
    _algo = other._algo;
    _flags = other._flags;
}

IndexEntry IndexEntry::computed(std::int64_t mod, std::string_view a, std::string_view h) {
    IndexEntry entry;
    entry._mod = mod;
    entry._flags = HAS_MOD;
    entry.take_text("a", a);
    entry.take_text("h", h);
    return entry;
}

IndexEntry IndexEntry::computed(std::int64_t mod, Algo algo, const unsigned char* digest) {
    IndexEntry entry;
    entry._mod = mod;
    entry._algo = algo;
    const std::size_t size = _digest_size(algo);
    unsigned char* to =
        size > INLINE_DIGEST ? (entry._big = new unsigned char[size]) : entry._small;
    std::memcpy(to, digest, size);
    entry._flags = HAS_MOD | HAS_H;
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
    for (auto& [key, member] : value.as_object()) entry.take_member(key, std::move(member));
    entry.compact();
    return entry;
}

void IndexEntry::take_member(std::string_view key, JsonValue value) {
    if (const std::string* text = value.if_string()) return take_text(key, *text);
    if (key == "mod" && value.is_integer() && !_odd) {
        _mod = value.as_integer();
        _flags |= HAS_MOD;
        return;
    }
    if (key != "mod" && key != "a" && key != "h" && key != "md5") return;
    Odd& odd = _to_odd();
    (key == "mod" ? odd.mod : key == "a" ? odd.a : key == "h" ? odd.h : odd.md5) = std::move(value);
}

void IndexEntry::take_text(std::string_view key, std::string_view text) {
    if (!_odd) {
        // The members of an entry the system wrote come in the order mod, a, h.
        if (key == "a" && !(_flags & HAS_H)) {
            if (const Algo algo = hash_algo_of(text); algo != Algo::NONE) {
                _algo = algo;
                return;
            }
        } else if (key == "h" && !(_flags & HAS_H) && _set_hex(text)) {
            return;
        }
    }
    if (key != "mod" && key != "a" && key != "h" && key != "md5") return;
    Odd& odd = _to_odd();
    JsonValue value{std::string(text)};
    (key == "mod" ? odd.mod : key == "a" ? odd.a : key == "h" ? odd.h : odd.md5) = std::move(value);
}

std::optional<JsonValue> IndexEntry::mod() const {
    if (_odd) return _odd->mod;
    if (_flags & HAS_MOD) return JsonValue(_mod);
    return std::nullopt;
}

std::optional<JsonValue> IndexEntry::a() const {
    if (_odd) return _odd->a;
    if (_algo != Algo::NONE) return JsonValue(hash_algo_name(_algo));
    return std::nullopt;
}

std::optional<JsonValue> IndexEntry::h() const {
    if (_odd) return _odd->h;
    if (_flags & HAS_H) return JsonValue(_hex());
    return std::nullopt;
}

std::optional<JsonValue> IndexEntry::md5() const {
    return _odd ? _odd->md5 : std::nullopt;
}

const std::string* IndexEntry::a_text() const {
    if (_odd) return _odd->a ? _odd->a->if_string() : nullptr;
    return _algo == Algo::NONE ? nullptr : &hash_algo_name(_algo);
}

std::optional<std::int64_t> IndexEntry::mod_integer() const {
    if (!_odd) return _flags & HAS_MOD ? std::optional(_mod) : std::nullopt;
    if (_odd->mod && _odd->mod->is_integer()) return _odd->mod->as_integer();
    return std::nullopt;
}

bool IndexEntry::mod_is_number() const {
    if (!_odd) return (_flags & HAS_MOD) != 0;
    return _odd->mod && _odd->mod->is_number();
}

std::partial_ordering IndexEntry::compare_mod(std::int64_t other) const {
    if (!_odd && (_flags & HAS_MOD)) return _mod <=> other;
    if (!_odd || !_odd->mod) throw Error("index entry has no \"mod\"");
    return _odd->mod->compare_number(other);
}

bool IndexEntry::same_h(const IndexEntry& other) const {
    if (!_odd && !other._odd) {
        // Equal hex texts have equal lengths, so equal digest sizes.
        const std::size_t size = _digest_size(_algo);
        return (_flags & HAS_H) && (other._flags & HAS_H) && size == _digest_size(other._algo) &&
               std::memcmp(_digest(), other._digest(), size) == 0;
    }
    const std::optional<JsonValue> mine = h();
    const std::optional<JsonValue> theirs = other.h();
    return mine && theirs && mine->is_string() && theirs->is_string() &&
           mine->as_string() == theirs->as_string();
}

bool IndexEntry::same_mod(const IndexEntry& other) const {
    const std::optional<std::int64_t> mine = mod_integer();
    return mine && mine == other.mod_integer();
}

void IndexEntry::to_current_form() {
    if (!has_md5()) return;
    if (!_odd->mod) throw Error("index entry of the older form has no \"mod\"");
    _odd->a = JsonValue("md5");
    _odd->h = std::move(_odd->md5);
    _odd->md5.reset();
    compact();
}

void IndexEntry::write_json(std::string& out) const {
    if (!_odd) {
        out.push_back('{');
        if (_flags & HAS_MOD) {
            out += "\"mod\":";
            JsonWriter::write_integer(_mod, out);
        }
        if (_algo != Algo::NONE) {
            if (_flags & HAS_MOD) out.push_back(',');
            out += "\"a\":\"";
            out += hash_algo_name(_algo);
            out.push_back('"');
        }
        if (_flags & HAS_H) {
            out += ",\"h\":\"";  // a digest is only held beside its algorithm
            out += _hex();
            out.push_back('"');
        }
        out.push_back('}');
        return;
    }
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
    member("mod", _odd->mod);
    member("a", _odd->a);
    member("h", _odd->h);
    member("md5", _odd->md5);
    out.push_back('}');
}

bool IndexEntry::operator==(const IndexEntry& other) const {
    if (!_odd && !other._odd) {
        if (_flags != other._flags || _algo != other._algo) return false;
        if ((_flags & HAS_MOD) && _mod != other._mod) return false;
        return !(_flags & HAS_H) ||
               std::memcmp(_digest(), other._digest(), _digest_size(_algo)) == 0;
    }
    return _as_odd() == other._as_odd();
}

std::size_t IndexEntry::_digest_size(Algo algo) {
    return digest_size(algo);
}

unsigned char* IndexEntry::_digest() {
    return _digest_size(_algo) > INLINE_DIGEST ? _big : _small;
}

const unsigned char* IndexEntry::_digest() const {
    return _digest_size(_algo) > INLINE_DIGEST ? _big : _small;
}

std::string IndexEntry::_hex() const {
    const std::size_t size = _digest_size(_algo);
    const unsigned char* digest = _digest();
    return to_hex(digest, size);
}

bool IndexEntry::_is_digest_hex(Algo algo, std::string_view hex) {
    // Capitals are no digits here: they are kept as text, so that they are
    // written back as they were read.
    const std::size_t size = _digest_size(algo);
    unsigned char bytes[MAX_DIGEST_SIZE];
    return size != 0 && hex.size() == 2 * size && from_lower_hex(hex.data(), size, bytes);
}

bool IndexEntry::_set_hex(std::string_view hex) {
    const std::size_t size = _digest_size(_algo);
    if (size == 0 || hex.size() != 2 * size) return false;
    unsigned char bytes[MAX_DIGEST_SIZE];
    if (!from_lower_hex(hex.data(), size, bytes)) return false;
    unsigned char* digest = size > INLINE_DIGEST ? (_big = new unsigned char[size]) : _small;
    std::memcpy(digest, bytes, size);
    _flags |= HAS_H;
    return true;
}

void IndexEntry::_clear_digest() {
    if (!_odd && (_flags & HAS_H) && _digest_size(_algo) > INLINE_DIGEST) delete[] _big;
    _flags &= static_cast<std::uint8_t>(~HAS_H);
}

IndexEntry::Odd IndexEntry::_as_odd() const {
    if (_odd) return *_odd;
    return Odd{mod(), a(), h(), std::nullopt};
}

IndexEntry::Odd& IndexEntry::_to_odd() {
    if (!_odd) {
        auto odd = std::make_unique<Odd>(_as_odd());
        _clear_digest();
        _flags = 0;
        _algo = Algo::NONE;
        _odd = std::move(odd);
    }
    return *_odd;
}

void IndexEntry::compact() {
    if (!_odd || _odd->md5) return;
    const Odd& odd = *_odd;
    if (odd.mod && !odd.mod->is_integer()) return;
    const std::string* a = odd.a ? odd.a->if_string() : nullptr;
    const Algo algo = a != nullptr ? hash_algo_of(*a) : Algo::NONE;
    if (odd.a && algo == Algo::NONE) return;
    const std::string* h = odd.h ? odd.h->if_string() : nullptr;
    if (odd.h && (h == nullptr || !_is_digest_hex(algo, *h))) return;
    const std::unique_ptr<Odd> kept = std::move(_odd);  // a and h point into it
    _algo = algo;
    _flags = 0;
    if (kept->mod) {
        _mod = kept->mod->as_integer();
        _flags |= HAS_MOD;
    }
    if (h != nullptr) _set_hex(*h);
}

}  // namespace dorvex
