#include "core/index.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/hashfile.h"
#include "core/ignore.h"
#include "core/index_file.h"
#include "core/read_ahead.h"
#include "core/result_batch.h"
#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/json_writer.h"
#include "platform/path.h"

namespace dorvex {

// Seconds and nanoseconds summed as one double first, then scaled and
// truncated. 1700000000 s + 999999999 ns gives 1700000001000 because the sum
// rounds up; only this exact computation keeps unchanged files of existing
// indexes from showing a changed time.
std::int64_t mod_millis(const FileTime& t) {
    const double seconds = static_cast<double>(t.sec) + static_cast<double>(t.nsec) * 1e-9;
    return static_cast<std::int64_t>(std::trunc(seconds * 1000.0));
}

namespace {

// A file whose content differs under an unchanged time is read again after
// this pause before it is called damaged. A file being truncated or written
// at this moment can show its new size or content before its new time: ext4
// sets the time of a large truncation only once the file's cached pages are
// dropped, tens of milliseconds after the size. Real damage looks the same
// after the pause; a change under way shows its time by then.
constexpr std::chrono::milliseconds CONFIRM_PAUSE{100};
// Pauses in all while such a file is still seen changing under its old time.
constexpr int CONFIRM_ROUNDS = 3;
// A file seen changing while its time stood still (its size moved, say) has
// a change under way whose time comes later, later still on a loaded machine
// or for a large file: its time is watched for up to this long, from the
// first pause, before the file is read again.
constexpr std::chrono::milliseconds PENDING_WAIT{3000};
constexpr std::chrono::milliseconds PENDING_POLL{10};

// The verdict would be damage: content changed, time not.
bool looks_damaged(const IndexEntry& entry, const IndexEntry& stored) {
    return !entry.same_h(stored) && entry.same_mod(stored);
}

}  // namespace

Index::Index(Context& context, DirRef dir, std::vector<std::string> files, bool readonly)
    : _context(context), _dir(std::move(dir)), _files(std::move(files)), _readonly(readonly) {}

std::string Index::index_filepath() const {
    return join_path(_dir.path, _context.settings.index_filename);
}

void Index::_log(ResultBatch& events, Status stat, std::string_view name) const {
    if (stat == Status::OK && !_context.settings.ok_paths)
        events.log(stat, {});
    else
        events.log(stat, join_path(_dir.path, name));
}

void Index::_entry_error(const std::string& name, const std::string& what) const {
    throw Error("the entry of '" + name + "' in '" + index_filepath() + "' " + what);
}

bool Index::load() {
    // Read through the directory entered, as its files are: a directory
    // swapped in under the same path meanwhile lends it no entries.
    const FileRef at = _dir.at(_context.settings.index_filename);
    if (!exists(at)) return false;
    _setmod(false);
    IndexFile file = IndexFile::read(at);
    _old = std::move(file.entries);
    if (file.layout == IndexLayout::CURRENT && !file.intact) {
        _setmod();
        _context.log(Status::ERR_IDX, at.path);
    }
    return true;
}

// The algorithm a known file was recorded with; converts an entry of the
// older "md5" form in place.
const std::string* Index::_algorithm_for(const std::string& name, IndexEntry& stored) {
    static const std::string MD5 = "md5";
    if (stored.has_md5()) {
        if (!stored.has_mod()) _entry_error(name, "has no \"mod\"");
        stored.to_current_form();
        return &MD5;
    }
    if (!stored.has_a()) return &_context.settings.hash_algo;
    if (const std::string* text = stored.a_text()) return text;
    // Not text: hashfile names it as unknown.
    return &_written_algos.emplace_back(JsonWriter::write(*stored.a()));
}

bool Index::_ignored(std::size_t i, const Ignore* ignore) const {
    if (i < _left_out.size() && _left_out[i]) return true;
    return ignore != nullptr && ignore->should_ignore(_files[i]);
}

// The steps stop at the first name whose stored entry is unusable: serially,
// no later file would be read.
std::vector<Index::Step> Index::_plan(const Ignore* ignore) {
    std::vector<Step> plan;
    plan.reserve(_files.size());
    std::size_t near = 0;  // a directory is usually listed in its index's order
    for (std::size_t i = 0; i < _files.size(); ++i) {
        const std::string& name = _files[i];
        if (_ignored(i, ignore)) {
            plan.push_back({Step::IGNORED, &name, nullptr, nullptr});
        } else if (IndexEntry* stored = _old.find_near(name, near)) {
            try {
                plan.push_back({Step::HASHED, &name, _algorithm_for(name, *stored), nullptr});
            } catch (...) {
                plan.push_back({Step::FAILED, &name, nullptr, std::current_exception()});
                break;
            }
        } else if (_readonly) {
            plan.push_back({Step::LISTED, &name, &_context.settings.hash_algo, nullptr});
        } else {
            plan.push_back({Step::HASHED, &name, &_context.settings.hash_algo, nullptr});
        }
    }
    return plan;
}

// The files are hashed through the pool, which hands their results back in
// list order; after each result, the steps up to the next file hashed are
// taken, so events and entries keep the list's order whoever hashed the files.
void Index::calc_hashes(const Ignore* ignore, FileHashPool& pool) {
    const std::vector<Step> plan = _plan(ignore);
    _new.reserve(plan.size());  // one table for the whole directory, never regrown
    // Posted when it goes out of scope, also when a file fails: after the
    // pool is done with the files, so after the hits of every file in hand.
    ResultBatch events(_context.result_queue());
    std::vector<FileHashPool::Job> jobs;
    std::vector<std::size_t> job_step;
    // Which files are read is known now, so while one is hashed the next ones
    // can already come in from the disk.
    std::vector<const std::string*> to_read;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (plan[i].kind != Step::HASHED) continue;
        jobs.push_back({plan[i].name, plan[i].algo});
        job_step.push_back(i);
        to_read.push_back(plan[i].name);
    }
    ReadAhead ahead(_dir, std::move(to_read));
    std::size_t next = 0;  // the first step not yet taken
    const auto take_steps_until = [&](std::size_t end) {
        for (; next < end; ++next) {
            const Step& step = plan[next];
            if (step.kind == Step::IGNORED)
                _log(events, Status::IGNORE, *step.name);
            else if (step.kind == Step::LISTED)
                _new.set(*step.name, _list_file(*step.algo));
            else if (step.kind == Step::FAILED)
                std::rethrow_exception(step.error);
        }
    };
    take_steps_until(jobs.empty() ? plan.size() : job_step[0]);
    if (jobs.empty()) return;
    ahead.before(0, false);
    pool.hash_in_order(
        jobs,
        // Only _calc_file runs on other workers; it reads no state of the
        // Index that the owner changes meanwhile.
        [this](const FileHashPool::Job& job, ResultBatch& hits) {
            return _calc_file(*job.name, *job.algo, &hits);
        },
        events,
        [&](std::size_t j, HashedFile&& file) {
            _new.set(*jobs[j].name, std::move(file.entry));
            if (file.time_pending) _time_pending.push_back(*jobs[j].name);
            next = job_step[j] + 1;
            const bool last = j + 1 == jobs.size();
            take_steps_until(last ? plan.size() : job_step[j + 1]);
            if (!last) ahead.before(j + 1, file.waited_for_disk);
        });
}

IndexEntry Index::_list_file(const std::string& algo) const {
    return IndexEntry::listed(algo);
}

// Safe to run for different files of the directory on several threads at once:
// it reads only settings and posts only through the Context.
HashedFile Index::_calc_file(const std::string& name, const std::string& algo,
                             ResultBatch* hits) const {
    // The path names it in errors only: one per thread spares a file an allocation.
    thread_local FileRef file;
    file.dirfd = _dir.fd;
    file.name = name;
    join_path_into(file.path, _dir.path, name);
    // The time is the one taken just before the read whose digest goes with
    // it: a file written while it is read gets a time older than its final
    // one, so it shows as updated now or at the next run, never as damaged.
    // Without a batch no progress is posted, by the threads that help either.
    const HitFn hit = hits ? HitFn([hits](std::size_t n) { hits->hit(0, n); }) : HitFn();
    const FileDigest digest = hashfile_settled(file, algo, hit, _context.settings.block_hook);
    if (hits) hits->hit(1, 0);
    return {IndexEntry::computed(mod_millis(digest.stamp.mtime), digest.algo, digest.bytes),
            digest.waited_for_disk, digest.time_pending};
}

void Index::show_ignored_only(const Ignore& ignore) {
    ResultBatch events(_context.result_queue());
    for (std::size_t i = 0; i < _files.size(); ++i)
        if (_ignored(i, &ignore)) _log(events, Status::IGNORE, _files[i]);
}

// Every file that would be reported damaged is read again, through the same
// hashing as the first time, after a pause; files that are fine are never
// read twice. The new reading replaces the first, so the verdict and the
// entry written are those of the state confirmed: a time that has moved
// meanwhile makes it an update (or an older version), and only content that
// still differs under the same time is damage. One pause serves all the
// directory's suspects. A file that keeps changing under its old time is
// looked at again, up to CONFIRM_ROUNDS pauses; one whose readings saw its
// stamp move under its old time is first given until PENDING_WAIT for its
// new time to show.
void Index::_confirm_damage() {
    struct Suspect {
        std::string name;
        IndexEntry* entry;
        const IndexEntry* stored;
        bool pending;
    };
    std::vector<Suspect> suspects;
    std::size_t near = 0;
    for (auto& [name, entry] : _new) {
        const IndexEntry* stored = _old.find_near(name, near);
        if (stored == nullptr) continue;
        if (!stored->has_mod() || !stored->has_h()) break;  // check_fix fails here
        if (!looks_damaged(entry, *stored)) continue;
        const bool pending =
            std::find(_time_pending.begin(), _time_pending.end(), name) != _time_pending.end();
        suspects.push_back({std::string(name), &entry, stored, pending});
    }
    if (suspects.empty()) return;
    const auto deadline = std::chrono::steady_clock::now() + PENDING_WAIT;
    // The second reading is no progress of the run: it posts no hits, so the
    // file is counted once and the statuses still follow all hashing.
    for (int round = 0; round < CONFIRM_ROUNDS && !suspects.empty(); ++round) {
        std::this_thread::sleep_for(CONFIRM_PAUSE);
        std::vector<Suspect> changing;
        for (Suspect& s : suspects) {
            // A truncation that began before the first reading shows no
            // moving stamp, only a file already shrunk under its old time.
            await_size_change(_dir.at(s.name));
            if (s.pending) _await_new_time(s.name, *s.entry, deadline);
            HashedFile again = _calc_file(s.name, *s.entry->a_text(), nullptr);
            const bool settled = !again.time_pending && again.entry.same_h(*s.entry) &&
                                 again.entry.same_mod(*s.entry);
            *s.entry = std::move(again.entry);
            s.pending = again.time_pending;
            if (!settled && looks_damaged(*s.entry, *s.stored)) changing.push_back(s);
        }
        suspects = std::move(changing);
    }
}

void Index::_await_new_time(const std::string& name, const IndexEntry& entry,
                            std::chrono::steady_clock::time_point deadline) const {
    const FileRef file = _dir.at(name);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::optional<FileStamp> stamp = stamp_at(file);
        if (!stamp || mod_millis(stamp->mtime) != entry.mod_integer()) return;
        std::this_thread::sleep_for(PENDING_POLL);
    }
}

void Index::check_fix(bool force) {
    _confirm_damage();
    ResultBatch events(_context.result_queue());
    std::size_t near = 0;  // the new entries follow the listing, as the old ones mostly do
    for (auto& [name, entry] : _new) {
        const IndexEntry* stored = _old.find_near(name, near);
        if (stored == nullptr) {
            _log(events, Status::NEW, name);
            _setmod();
            continue;
        }
        if (!stored->has_mod()) _entry_error(std::string(name), "has no \"mod\"");
        if (!stored->has_h()) _entry_error(std::string(name), "has no \"h\"");
        const bool same_mod = entry.same_mod(*stored);
        if (entry.same_h(*stored)) {
            _log(events, Status::OK, name);
            if (!same_mod) _setmod();
        } else if (same_mod) {
            _log(events, Status::ERR_DMG, name);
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
            _log(events, older ? Status::WARN_OLD : Status::UPDATE, name);
            _setmod();
        }
    }
}

bool Index::save() {
    if (_modified != true) return false;
    if (_readonly) throw Error("Error trying to save a readonly index.");
    IndexFile::write(_dir.at(_context.settings.index_filename), _new);
    _setmod(false);
    return true;
}

}  // namespace dorvex
