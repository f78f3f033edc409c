/*
 * Stores what the option parser found, keyed by destination name, in one container per kind: a set
 * for flags and maps for text and integer values. Every getter and setter first passes the name
 * through _check against the kinds given at construction. Reading or writing a name that was never
 * registered, or using the wrong kind, throws std::logic_error before any container is touched.
 */
#include "platform/parsed_args.h"

#include <stdexcept>
#include <utility>

namespace dorvex {

ParsedArgs::ParsedArgs(std::map<std::string, ValueKind> kinds) : _kinds(std::move(kinds)) {}

// A misspelt destination name is a programming error; failing loudly beats
// silently reading "not given".
void ParsedArgs::_check(const std::string& dest, ValueKind kind) const {
    auto it = _kinds.find(dest);
    if (it == _kinds.end()) throw std::logic_error("no option stores into '" + dest + "'");
    if (it->second != kind) throw std::logic_error("option '" + dest + "' has another kind");
}

bool ParsedArgs::flag(const std::string& dest) const {
    _check(dest, ValueKind::Flag);
    return _flags.count(dest) > 0;
}

std::optional<std::string> ParsedArgs::text(const std::string& dest) const {
    _check(dest, ValueKind::Text);
    auto it = _texts.find(dest);
    if (it == _texts.end()) return std::nullopt;
    return it->second;
}

std::optional<long> ParsedArgs::integer(const std::string& dest) const {
    _check(dest, ValueKind::Integer);
    auto it = _integers.find(dest);
    if (it == _integers.end()) return std::nullopt;
    return it->second;
}

void ParsedArgs::set_flag(const std::string& dest) {
    _check(dest, ValueKind::Flag);
    _flags.insert(dest);
}

void ParsedArgs::set_text(const std::string& dest, const std::string& value) {
    _check(dest, ValueKind::Text);
    // Assignment overwrites, so a value option given twice keeps only its last value.
    _texts[dest] = value;
}

void ParsedArgs::set_integer(const std::string& dest, long value) {
    _check(dest, ValueKind::Integer);
    _integers[dest] = value;
}

}  // namespace dorvex
