/*
 * Renders an AuditResult either as text or as JSON lines, building each report whole in one
 * string. Errors come first, then the findings in the order the result holds them, then the
 * counts. The text form can pass every name through visible_name for a terminal. The JSON form
 * converts raw-byte names with name_to_wtf8 and escapes them through JsonWriter. Each JSON line is
 * one object that opens with a "code" field.
 */
#include "cli/audit_report.h"

#include "platform/json_writer.h"
#include "platform/name_codec.h"
#include "platform/terminal.h"

namespace dorvex {

namespace {

using Kind = AuditFinding::Kind;

void add_counts(std::string& out, const AuditResult& r) {
    out += "Directories: " + std::to_string(r.directories) +
           ", indexed files: " + std::to_string(r.entries) +
           ", new files: " + std::to_string(r.new_files) + ", hashed: " + std::to_string(r.hashed) +
           "\n";
    // The error count covers every AuditError, damaged indexes and exceptions alike.
    out += "Missing: " + std::to_string(r.count(Kind::MISSING)) +
           ", moved: " + std::to_string(r.count(Kind::MOVED)) +
           ", ambiguous: " + std::to_string(r.count(Kind::AMBIGUOUS)) +
           ", errors: " + std::to_string(r.errors.size()) + "\n";
}

void add_json_text(std::string& out, const std::string& key, const std::string& value) {
    out += ",\"" + key + "\":";
    JsonWriter::write_string(value, out);
}

// A name or message of raw bytes, as the index writes names.
void add_json_name(std::string& out, const std::string& key, const std::string& bytes) {
    add_json_text(out, key, name_to_wtf8(bytes));
}

// Algorithm and digest are texts read from an index, so already WTF-8.
void add_json_recorded(std::string& out, const AuditFinding& f) {
    // Each pair points at the finding's own field, so nothing is copied. An empty value is written
    // as null rather than "", for example ,"digest":null.
    for (const auto& [key, value] : {std::pair{"algo", &f.algo}, std::pair{"digest", &f.digest}}) {
        if (value->empty())
            out += std::string(",\"") + key + "\":null";
        else
            add_json_text(out, key, *value);
    }
}

void add_json_count(std::string& out, const char* key, std::size_t n) {
    out += std::string(",\"") + key + "\":" + std::to_string(n);
}

}  // namespace

std::string audit_text(const AuditResult& result, bool escape_names) {
    // With escape_names false, names are written byte for byte, as a pipe or file receives them.
    auto shown = [escape_names](const std::string& s) {
        return escape_names ? visible_name(s) : s;
    };
    std::string out;
    for (const AuditError& e : result.errors) {
        if (e.kind == AuditError::Kind::DAMAGED_INDEX)
            out += "EIX " + shown(e.path) + "\n";
        else
            out += "EXC " + shown(e.path + ": " + e.message) + "\n";
    }
    for (const AuditFinding& f : result.findings) {
        switch (f.kind) {
            case Kind::MISSING:
                out += "mis " + shown(f.path) + "\n";
                break;
            case Kind::MOVED:
                // A MOVED finding must have at least one candidate; the first candidate is printed
                // as the new path.
                out += "mov " + shown(f.path) + " -> " + shown(f.candidates.front()) + "\n";
                break;
            case Kind::AMBIGUOUS:
                out += "amb " + shown(f.path) + " -> " + std::to_string(f.candidates.size()) +
                       (f.candidates.size() == 1 ? " candidate\n" : " candidates\n");
                for (const std::string& c : f.candidates) out += "cnd " + shown(c) + "\n";
                break;
        }
    }
    add_counts(out, result);
    return out;
}

std::string audit_json(const AuditResult& result) {
    std::string out;
    for (const AuditError& e : result.errors) {
        if (e.kind == AuditError::Kind::DAMAGED_INDEX) {
            out += "{\"code\":\"EIX\"";
            add_json_name(out, "path", e.path);
        } else {
            out += "{\"code\":\"EXC\"";
            add_json_name(out, "path", e.path);
            add_json_name(out, "message", e.message);
        }
        out += "}\n";
    }
    for (const AuditFinding& f : result.findings) {
        // Each code is looked up by the Kind's integer value, so the strings must follow the
        // enum's order. A Kind past the third would index beyond this array.
        static const char* const CODES[] = {"mis", "mov", "amb"};
        out += std::string("{\"code\":\"") + CODES[static_cast<int>(f.kind)] + "\"";
        add_json_name(out, "path", f.path);
        // MOVED carries its one destination as "to"; AMBIGUOUS lists every candidate in the
        // "candidates" array.
        if (f.kind == Kind::MOVED) add_json_name(out, "to", f.candidates.front());
        if (f.kind == Kind::AMBIGUOUS) {
            out += ",\"candidates\":[";
            for (std::size_t i = 0; i < f.candidates.size(); ++i) {
                if (i > 0) out += ",";
                JsonWriter::write_string(name_to_wtf8(f.candidates[i]), out);
            }
            out += "]";
        }
        // algo and digest are appended to every finding line, whatever its kind.
        add_json_recorded(out, f);
        out += "}\n";
    }
    // The summary line is always written, even when there are no errors or findings. Its keys are
    // "entries" and "new", where the text says "indexed files" and "new files".
    out += "{\"code\":\"sum\"";
    add_json_count(out, "directories", result.directories);
    add_json_count(out, "entries", result.entries);
    add_json_count(out, "new", result.new_files);
    add_json_count(out, "hashed", result.hashed);
    add_json_count(out, "missing", result.count(Kind::MISSING));
    add_json_count(out, "moved", result.count(Kind::MOVED));
    add_json_count(out, "ambiguous", result.count(Kind::AMBIGUOUS));
    add_json_count(out, "errors", result.errors.size());
    out += "}\n";
    return out;
}

}  // namespace dorvex
