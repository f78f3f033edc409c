// What the option parser found on a command line: the flags given, the last
// value of each value option, the positional values and whether help was asked
// for. Asking for a name the parser never registered throws std::logic_error.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dorvex {

enum class ValueKind { Flag, Text, Integer };

class ParsedArgs {
  public:
    // `kinds` lists every destination name the parser knows, with its kind.
    explicit ParsedArgs(std::map<std::string, ValueKind> kinds = {});

    bool help_requested() const { return _help; }
    // True when the flag was given at least once.
    bool flag(const std::string& dest) const;
    // The value given last, or nothing when the option was not given.
    std::optional<std::string> text(const std::string& dest) const;
    std::optional<long> integer(const std::string& dest) const;
    const std::vector<std::string>& positionals() const { return _positionals; }

    void set_help() { _help = true; }
    void set_flag(const std::string& dest);
    void set_text(const std::string& dest, const std::string& value);
    void set_integer(const std::string& dest, long value);
    void add_positional(const std::string& value) { _positionals.push_back(value); }

  private:
    void _check(const std::string& dest, ValueKind kind) const;

    std::map<std::string, ValueKind> _kinds;
    bool _help = false;
    std::set<std::string> _flags;
    std::map<std::string, std::string> _texts;
    std::map<std::string, long> _integers;
    std::vector<std::string> _positionals;
};

}  // namespace dorvex
