#include "platform/option_parser.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <stdexcept>
#include <utility>

namespace dorvex {

namespace {

const std::string USAGE_PREFIX = "usage: ";
// The help text starts in this column unless the terminal is too narrow for it.
const int HELP_COLUMN = 24;
// Entries are indented by two blanks, and their first part keeps two blanks from the help text.
const int ENTRY_INDENT = 2;
const int ENTRY_GAP = 2;
// Help texts are never wrapped narrower than this, so a tiny terminal still shows words.
const int MIN_TEXT_WIDTH = 11;

// "-3", "-0.5", "-.5": values, never options ("-3." is no number).
bool is_negative_number(const std::string& arg) {
    if (arg.size() < 2 || arg[0] != '-') return false;
    const size_t dot = arg.find('.');
    const auto digits = [&arg](size_t from, size_t to) {
        return std::all_of(arg.begin() + from, arg.begin() + to,
                           [](char c) { return c >= '0' && c <= '9'; });
    };
    if (dot == std::string::npos) return digits(1, arg.size());
    return dot + 1 < arg.size() && digits(1, dot) && digits(dot + 1, arg.size());
}

bool looks_like_option(const std::string& arg) {
    return arg.size() > 1 && arg[0] == '-' && !is_negative_number(arg);
}

// An optional sign and decimal digits, nothing else, within the range of long.
std::optional<long> to_integer(const std::string& text) {
    std::string_view digits = text;
    if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.remove_prefix(1);
    long value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
    return out;
}

std::string blanks(long count) {
    return std::string(std::max(count, 0L), ' ');
}

// Greedy wrap at blanks (runs of white space count as one) into lines of at most `width`
// characters; a word longer than a whole line is cut.
std::vector<std::string> wrap_words(const std::string& text, size_t width) {
    std::vector<std::string> lines;
    std::string line;
    size_t pos = 0;
    while (true) {
        size_t start = text.find_first_not_of(" \t\n\r\f\v", pos);
        if (start == std::string::npos) break;
        pos = std::min(text.find_first_of(" \t\n\r\f\v", start), text.size());
        std::string word = text.substr(start, pos - start);
        if (!line.empty() && line.size() + 1 + word.size() <= width) {
            line += " " + word;
            continue;
        }
        if (!line.empty()) lines.push_back(line);
        while (word.size() > width) {
            lines.push_back(word.substr(0, width));
            word.erase(0, width);
        }
        line = word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Fills items greedily into lines of at most `width` characters. The first line starts with
// `head` when it is given; every other line starts with `indent` blanks. An item wider than a
// line gets a line of its own.
std::vector<std::string> fill_lines(const std::vector<std::string>& items, const std::string& head,
                                    size_t indent, long width) {
    std::vector<std::string> lines;
    std::string line = head;
    bool empty = head.empty();
    for (const std::string& item : items) {
        if (empty) {
            line = blanks(indent) + item;
        } else if (static_cast<long>(line.size() + 1 + item.size()) <= width) {
            line += " " + item;
        } else {
            lines.push_back(line);
            line = blanks(indent) + item;
        }
        empty = false;
    }
    if (!empty) lines.push_back(line);
    return lines;
}

// Description and epilog keep their own line breaks.
std::string raw_text(const std::string& text) {
    return text.empty() || text.back() == '\n' ? text : text + "\n";
}

}  // namespace

// The state of one pass over the arguments.
class OptionParser::Scan {
  public:
    Scan(const OptionParser& parser, const std::vector<std::string>& args);
    ParsedArgs run();

  private:
    // The positional takes one run of arguments; a later run fits nowhere.
    enum class Run { NOT_STARTED, OPEN, CLOSED };

    void _check_ambiguity() const;
    bool _is_option(const std::string& arg) const;
    void _long(const std::string& arg);
    void _short_group(const std::string& arg);
    void _apply(const Option& option, const std::optional<std::string>& attached);
    void _positional(const std::string& arg);
    [[noreturn]] void _fail(const Option& option, const std::string& message) const;

    const OptionParser& _parser;
    const std::vector<std::string>& _args;
    size_t _next = 0;
    ParsedArgs _result;
    Run _run = Run::NOT_STARTED;
    std::vector<std::string> _unrecognized;
};

OptionParser::Scan::Scan(const OptionParser& parser, const std::vector<std::string>& args)
    : _parser(parser), _args(args) {
    std::map<std::string, ValueKind> kinds;
    for (const Option& option : parser._options) {
        if (!option.is_help) kinds[option.dest] = option.kind;
    }
    _result = ParsedArgs(std::move(kinds));
}

// Arguments are taken from left to right: an error ends the parse where it is
// met, and help ends it as soon as it is reached, so "-h -w x" gives help and
// "-w x -h" the error of -w. Unknown arguments are reported together at the end.
ParsedArgs OptionParser::Scan::run() {
    _check_ambiguity();
    bool options_ended = false;
    while (_next < _args.size()) {
        const std::string& arg = _args[_next++];
        if (options_ended || !_is_option(arg)) {
            _positional(arg);
            continue;
        }
        if (arg == "--") {
            // "--" belongs to the positional run it stands in; after that run it fits nowhere.
            options_ended = true;
            if (_run == Run::CLOSED) _unrecognized.push_back(arg);
            continue;
        }
        if (_run == Run::OPEN) _run = Run::CLOSED;
        if (arg.compare(0, 2, "--") == 0) {
            _long(arg);
        } else {
            _short_group(arg);
        }
        if (_result.help_requested()) return _result;
    }
    if (!_unrecognized.empty()) {
        throw OptionError("unrecognized arguments: " + join(_unrecognized, " "));
    }
    return _result;
}

// Every argument before "--" is first sorted into option or not, so an
// ambiguous prefix is reported before any argument takes effect, help included.
void OptionParser::Scan::_check_ambiguity() const {
    for (const std::string& arg : _args) {
        if (arg == "--") return;
        if (arg.compare(0, 2, "--") != 0 || !looks_like_option(arg)) continue;
        std::string ambiguity;
        _parser._find_long(arg.substr(0, arg.find('=')), ambiguity);
        if (!ambiguity.empty()) throw OptionError(ambiguity);
    }
}

// Starts with "-" and is neither "-" nor a negative number; an argument that
// names no option and holds a blank is a value ("-x y" as one argument).
bool OptionParser::Scan::_is_option(const std::string& arg) const {
    if (!looks_like_option(arg)) return false;
    if (arg == "--" || arg.find(' ') == std::string::npos) return true;
    if (arg.compare(0, 2, "--") != 0) return _parser._find_short(arg[1]) != nullptr;
    std::string ambiguity;
    return _parser._find_long(arg.substr(0, arg.find('=')), ambiguity) != nullptr;
}

void OptionParser::Scan::_long(const std::string& arg) {
    size_t equals = arg.find('=');
    std::string ambiguity;
    const Option* option = _parser._find_long(arg.substr(0, equals), ambiguity);
    if (!ambiguity.empty()) throw OptionError(ambiguity);
    if (option == nullptr) {
        _unrecognized.push_back(arg);
    } else if (equals == std::string::npos) {
        _apply(*option, std::nullopt);
    } else {
        _apply(*option, arg.substr(equals + 1));
    }
}

void OptionParser::Scan::_short_group(const std::string& arg) {
    for (size_t i = 1; i < arg.size(); ++i) {
        const Option* option = _parser._find_short(arg[i]);
        if (option == nullptr) {
            _unrecognized.push_back(arg);
            return;
        }
        std::string rest = arg.substr(i + 1);
        bool equals = !rest.empty() && rest[0] == '=';
        if (option->kind == ValueKind::Flag && !equals) {
            _apply(*option, std::nullopt);
            if (_result.help_requested()) return;
            continue;
        }
        if (equals) rest.erase(0, 1);
        _apply(*option, rest.empty() && !equals ? std::nullopt : std::optional(rest));
        return;
    }
}

void OptionParser::Scan::_apply(const Option& option, const std::optional<std::string>& attached) {
    if (option.kind == ValueKind::Flag) {
        if (attached) _fail(option, "takes no value, got '" + *attached + "'");
        if (option.is_help) return _result.set_help();
        return _result.set_flag(option.dest);
    }
    std::string value;
    if (attached) {
        value = *attached;
    } else if (_next < _args.size() && !_is_option(_args[_next])) {
        value = _args[_next++];
    } else {
        _fail(option, "expected one argument");
    }
    if (option.kind == ValueKind::Text) return _result.set_text(option.dest, value);
    std::optional<long> number = to_integer(value);
    if (!number) _fail(option, "invalid int value: '" + value + "'");
    _result.set_integer(option.dest, *number);
}

void OptionParser::Scan::_positional(const std::string& arg) {
    if (_parser._positional.empty() || _run == Run::CLOSED) {
        _unrecognized.push_back(arg);
        return;
    }
    _run = Run::OPEN;
    _result.add_positional(arg);
}

void OptionParser::Scan::_fail(const Option& option, const std::string& message) const {
    throw OptionError("argument " + join(option.names, "/") + ": " + message);
}

OptionParser::OptionParser(std::string prog, std::string description, std::string epilog)
    : _prog(std::move(prog)), _description(std::move(description)), _epilog(std::move(epilog)) {
    _add(ValueKind::Flag, {"-h", "--help"}, "show this help message and exit", "");
    _options.back().is_help = true;
}

void OptionParser::add_flag(std::vector<std::string> names, std::string help) {
    _add(ValueKind::Flag, std::move(names), std::move(help), "");
}

void OptionParser::add_text(std::vector<std::string> names, std::string help,
                            std::string value_name) {
    _add(ValueKind::Text, std::move(names), std::move(help), std::move(value_name));
}

void OptionParser::add_integer(std::vector<std::string> names, std::string help,
                               std::string value_name) {
    _add(ValueKind::Integer, std::move(names), std::move(help), std::move(value_name));
}

void OptionParser::set_positional(std::string name, std::string help) {
    if (!_positional.empty()) throw std::invalid_argument("only one positional is supported");
    if (name.empty()) throw std::invalid_argument("the positional needs a name");
    _positional.push_back({std::move(name), std::move(help)});
}

void OptionParser::_add(ValueKind kind, std::vector<std::string> names, std::string help,
                        std::string value_name) {
    if (names.empty()) throw std::invalid_argument("an option needs a name");
    std::string dest;
    for (const std::string& name : names) {
        bool is_short = name.size() == 2 && name[0] == '-' && name[1] != '-' &&
                        !(name[1] >= '0' && name[1] <= '9');
        bool is_long = name.size() > 2 && name.compare(0, 2, "--") == 0 && name[2] != '-' &&
                       name.find_first_of("= ") == std::string::npos;
        if (!is_short && !is_long) throw std::invalid_argument("bad option name '" + name + "'");
        if (_find_name(name) != nullptr || std::count(names.begin(), names.end(), name) > 1) {
            throw std::invalid_argument("option '" + name + "' registered twice");
        }
        if (is_long && dest.empty()) dest = name.substr(2);
    }
    if (dest.empty()) dest = names[0].substr(1);
    std::replace(dest.begin(), dest.end(), '-', '_');
    for (const Option& option : _options) {
        if (option.dest == dest) throw std::invalid_argument("two options store into " + dest);
    }
    if (value_name.empty()) {
        value_name = dest;
        std::transform(value_name.begin(), value_name.end(), value_name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    }
    _options.push_back({kind, std::move(names), dest, value_name, std::move(help)});
}

const OptionParser::Option* OptionParser::_find_name(const std::string& name) const {
    for (const Option& option : _options) {
        if (std::find(option.names.begin(), option.names.end(), name) != option.names.end()) {
            return &option;
        }
    }
    return nullptr;
}

const OptionParser::Option* OptionParser::_find_short(char letter) const {
    return _find_name(std::string{'-', letter});
}

// An exact name wins; otherwise a prefix must name exactly one option. On a tie `ambiguity`
// receives the message listing the candidates in registration order.
const OptionParser::Option* OptionParser::_find_long(const std::string& name,
                                                     std::string& ambiguity) const {
    if (name.size() <= 2) return nullptr;
    if (const Option* exact = _find_name(name)) return exact;
    const Option* found = nullptr;
    std::vector<std::string> candidates;
    for (const Option& option : _options) {
        for (const std::string& candidate : option.names) {
            if (candidate.size() <= 2 || candidate.compare(0, name.size(), name) != 0) continue;
            candidates.push_back(candidate);
            if (found != nullptr && found != &option) {
                ambiguity = "ambiguous option: " + name + " could match ";
            }
            found = &option;
        }
    }
    if (ambiguity.empty()) return found;
    ambiguity += join(candidates, ", ");
    return nullptr;
}

ParsedArgs OptionParser::parse(const std::vector<std::string>& args) const {
    return Scan(*this, args).run();
}

// "-l FILE, --log-file FILE"
std::string OptionParser::_invocation(const Option& option) const {
    std::vector<std::string> parts;
    for (const std::string& name : option.names) {
        parts.push_back(option.kind == ValueKind::Flag ? name : name + " " + option.value_name);
    }
    return join(parts, ", ");
}

// "[-l FILE]": the first name stands for the option.
std::string OptionParser::_usage_item(const Option& option) const {
    std::string item = option.names[0];
    if (option.kind != ValueKind::Flag) item += " " + option.value_name;
    return "[" + item + "]";
}

// One line when it fits. Otherwise continuation lines align with the first item after the
// program name, and the positional starts a line of its own. When an item would not fit beside
// that indent (a long program name on a narrow terminal), the program name stands alone on the
// first line and the items follow on lines indented like the program name, under "usage: ".
std::string OptionParser::format_usage(int width) const {
    std::vector<std::string> items;
    for (const Option& option : _options) items.push_back(_usage_item(option));
    std::vector<std::string> positional;
    for (const Positional& p : _positional) positional.push_back("[" + p.name + " ...]");

    std::vector<std::string> all = items;
    all.insert(all.end(), positional.begin(), positional.end());
    std::string head = USAGE_PREFIX + _prog;
    std::string line = head + " " + join(all, " ");
    if (static_cast<long>(line.size()) <= width) return line + "\n";

    size_t widest = 0;
    for (const std::string& item : all) widest = std::max(widest, item.size());
    size_t indent = head.size() + 1;
    std::vector<std::string> lines;
    if (static_cast<long>(indent + widest) <= width) {
        lines = fill_lines(items, head, indent, width);
    } else {
        indent = USAGE_PREFIX.size();
        lines = fill_lines(items, "", indent, width);
        lines.insert(lines.begin(), head);
    }
    for (const std::string& rest : fill_lines(positional, "", indent, width)) {
        lines.push_back(rest);
    }
    return join(lines, "\n") + "\n";
}

// The help column is 24, pulled in when even the longest first part leaves room to spare, and
// on terminals narrower than 46 columns moved left to keep 20 columns for the help text (never
// left of column 4).
std::string OptionParser::format_help(int width) const {
    std::vector<std::pair<std::string, std::string>> options;
    size_t longest = 0;
    for (const Option& option : _options) {
        options.emplace_back(_invocation(option), option.help);
        longest = std::max(longest, options.back().first.size());
    }
    std::vector<std::pair<std::string, std::string>> positional;
    for (const Positional& p : _positional) {
        positional.emplace_back(p.name, p.help);
        longest = std::max(longest, p.name.size());
    }
    long column =
        std::min<long>(longest + ENTRY_INDENT + ENTRY_GAP,
                       std::max<long>(ENTRY_INDENT + ENTRY_GAP, std::min(HELP_COLUMN, width - 20)));
    std::string out = format_usage(width);
    if (!_description.empty()) out += "\n" + raw_text(_description);
    if (!positional.empty()) {
        out += "\npositional arguments:\n" + _entries(positional, column, width);
    }
    out += "\noptions:\n" + _entries(options, column, width);
    if (!_epilog.empty()) out += "\n" + raw_text(_epilog);
    return out;
}

// "  first part" padded to `column`, then the wrapped help text. A first part that leaves less
// than two blanks before the column stands alone, and the help text starts on the next line.
std::string OptionParser::_entries(const std::vector<std::pair<std::string, std::string>>& entries,
                                   long column, int width) const {
    size_t text_width = std::max<long>(width - column, MIN_TEXT_WIDTH);
    std::string out;
    for (const auto& [first, help] : entries) {
        std::string line = blanks(ENTRY_INDENT) + first;
        std::vector<std::string> lines = wrap_words(help, text_width);
        size_t next = 0;
        if (!lines.empty() && static_cast<long>(line.size()) + ENTRY_GAP <= column) {
            line += blanks(column - line.size()) + lines[next++];
        }
        out += line + "\n";
        for (; next < lines.size(); ++next) out += blanks(column) + lines[next] + "\n";
    }
    return out;
}

}  // namespace dorvex
