#include "core/index.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>

#include "core/hashfile.h"
#include "core/ignore.h"
#include "core/index_file.h"
#include "platform/atomic_file.h"
#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/json_writer.h"
#include "platform/path.h"

namespace dorvex {

namespace {

// Milliseconds as stored indexes hold them: seconds and nanoseconds summed as
// one double first, then scaled and truncated. 1700000000 s + 999999999 ns
// gives 1700000001000 because the sum rounds up; only this exact computation
// keeps unchanged files of existing indexes from showing a changed time.
std::int64_t mod_millis(const FileTime& t) {
    const double seconds = static_cast<double>(t.sec) + static_cast<double>(t.nsec) * 1e-9;
    return static_cast<std::int64_t>(std::trunc(seconds * 1000.0));
}

// A FIFO or a device planted as the index would block the worker for good or
// feed it bytes without end; only regular files (and directories, which fail
// at the read) are read.
void refuse_special_file(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw SystemError("stat", path, errno);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        throw Error("read '" + path + "': not a regular file");
}

}  // namespace

Index::Index(Context& context, std::string path, std::vector<std::string> files, bool readonly)
    : _context(context), _path(std::move(path)), _files(std::move(files)), _readonly(readonly) {}

std::string Index::index_filepath() const {
    return join_path(_path, _context.index_filename);
}

void Index::_log(Status stat, std::string_view name) {
    _context.log(stat, join_path(_path, name));
}

void Index::_entry_error(const std::string& name, const std::string& what) const {
    throw Error("the entry of '" + name + "' in '" + index_filepath() + "' " + what);
}

bool Index::load() {
    const std::string filepath = index_filepath();
    if (!exists(filepath)) return false;
    _setmod(false);
    refuse_special_file(filepath);
    IndexFile file = IndexFile::read(filepath);
    _old = std::move(file.entries);
    if (file.layout == IndexLayout::CURRENT && !file.intact) {
        _setmod();
        _context.log(Status::ERR_IDX, filepath);
    }
    return true;
}

// The algorithm a known file was recorded with; converts an entry of the
// older "md5" form in place.
std::string Index::_algorithm_for(const std::string& name, IndexEntry& stored) const {
    if (stored.has_md5()) {
        if (!stored.has_mod()) _entry_error(name, "has no \"mod\"");
        stored.to_current_form();
        return "md5";
    }
    if (!stored.has_a()) return _context.hash_algo;
    if (const std::string* text = stored.a_text()) return *text;
    return JsonWriter::write(*stored.a());  // not text: hashfile names it as unknown
}

void Index::calc_hashes(const Ignore* ignore) {
    for (const std::string& name : _files) {
        if (ignore != nullptr && ignore->should_ignore(name)) {
            _log(Status::IGNORE, name);
            continue;
        }
        if (IndexEntry* stored = _old.find(name)) {
            const std::string algo = _algorithm_for(name, *stored);
            _new.set(name, _calc_file(name, algo));
        } else if (_readonly) {
            _new.set(name, _list_file(_context.hash_algo));
        } else {
            _new.set(name, _calc_file(name, _context.hash_algo));
        }
    }
}

IndexEntry Index::_list_file(const std::string& algo) const {
    return IndexEntry::listed(algo);
}

IndexEntry Index::_calc_file(const std::string& name, const std::string& algo) {
    const std::string filepath = join_path(_path, name);
    const std::int64_t mod = mod_millis(modification_time(filepath));
    std::string h = hashfile(filepath, algo, [this](std::size_t n) { _context.hit(0, n); });
    _context.hit(1, 0);
    return IndexEntry::computed(mod, algo, std::move(h));
}

void Index::show_ignored_only(const Ignore& ignore) {
    for (const std::string& name : _files)
        if (ignore.should_ignore(name)) _log(Status::IGNORE, name);
}

void Index::check_fix(bool force) {
    for (auto& [name, entry] : _new) {
        const IndexEntry* stored = _old.find(name);
        if (stored == nullptr) {
            _log(Status::NEW, name);
            _setmod();
            continue;
        }
        if (!stored->has_mod()) _entry_error(std::string(name), "has no \"mod\"");
        if (!stored->has_h()) _entry_error(std::string(name), "has no \"h\"");
        const bool same_mod = entry.same_mod(*stored);
        if (entry.same_h(*stored)) {
            _log(Status::OK, name);
            if (!same_mod) _setmod();
        } else if (same_mod) {
            _log(Status::ERR_DMG, name);
            // The damaged file keeps its recorded entry, so it is reported
            // again on every later run until restored or accepted with force.
            if (force)
                _setmod();
            else
                entry = *stored;
        } else {
            if (!stored->mod_is_number())
                _entry_error(std::string(name), "has a \"mod\" that is not a number");
            const bool older = stored->compare_mod(*entry.mod_integer()) > 0;
            _log(older ? Status::WARN_OLD : Status::UPDATE, name);
            _setmod();
        }
    }
}

bool Index::save() {
    if (_modified != true) return false;
    if (_readonly) throw Error("Error trying to save a readonly index.");
    IndexFile::write(index_filepath(), _new);
    _setmod(false);
    return true;
}

}  // namespace dorvex
