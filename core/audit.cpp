#include "core/audit.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "core/hash_algo.h"
#include "core/hashfile.h"
#include "core/tree_scan.h"
#include "platform/path.h"

namespace dorvex {

namespace {

struct Missing {
    std::string path;
    std::string algo;
    std::string digest;
};

// The algorithm and digest an entry records, in either form; empty texts
// when it records none that a file could be hashed to.
std::pair<std::string, std::string> recorded(const IndexEntry& entry) {
    auto text = [](const std::optional<JsonValue>& v) {
        return v && v->is_string() ? v->as_string() : std::string();
    };
    if (entry.has_md5()) return {"md5", text(entry.md5())};
    const std::string* a = entry.a_text();
    return {a ? *a : std::string(), text(entry.h())};
}

using DigestKey = std::pair<HashAlgo, std::string>;

struct HashJob {
    std::size_t file;  // index into the new files
    HashAlgo algo;
    std::string hex;    // the digest, unless
    std::string error;  // the file could not be hashed
};

// Every file once per algorithm, on up to `workers` threads (this one too).
std::vector<HashJob> hash_all(const std::vector<std::string>& files,
                              const std::vector<HashAlgo>& algos, long workers) {
    std::vector<HashJob> jobs;
    jobs.reserve(files.size() * algos.size());
    for (HashAlgo a : algos)
        for (std::size_t i = 0; i < files.size(); ++i) jobs.push_back({i, a, {}, {}});
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t j; (j = next.fetch_add(1)) < jobs.size();) {
            HashJob& job = jobs[j];
            const std::string& path = files[job.file];
            try {
                job.hex = hashfile_settled({AT_FDCWD, path, path}, hash_algo_name(job.algo),
                                           [](std::size_t) {})
                              .hex();
            } catch (const std::exception& e) {
                job.error = e.what();
            }
        }
    };
    std::vector<std::thread> threads;
    const std::size_t wanted = std::min(static_cast<std::size_t>(workers), jobs.size());
    try {
        while (threads.size() + 1 < wanted) threads.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads only take longer.
    }
    work();
    for (std::thread& t : threads) t.join();
    return jobs;
}

// A missing entry whose digest no new file has stays missing; one that shares
// it with exactly one new file, which no other missing entry matches, moved;
// any other match is ambiguous.
std::vector<AuditFinding> match(std::vector<Missing> missing, const std::vector<std::string>& fresh,
                                const std::map<DigestKey, std::vector<std::size_t>>& by_digest) {
    std::vector<AuditFinding> findings;
    findings.reserve(missing.size());
    // How many missing entries each new file matches, and each digest has.
    std::map<DigestKey, std::size_t> entries_with;
    for (const Missing& m : missing) ++entries_with[{hash_algo_of(m.algo), m.digest}];
    std::vector<std::size_t> claims(fresh.size(), 0);
    for (const auto& [key, n] : entries_with)
        if (auto it = by_digest.find(key); it != by_digest.end())
            for (std::size_t file : it->second) claims[file] += n;

    for (Missing& m : missing) {
        AuditFinding f{AuditFinding::Kind::MISSING,
                       std::move(m.path),
                       std::move(m.algo),
                       std::move(m.digest),
                       {}};
        const DigestKey key{hash_algo_of(f.algo), f.digest};
        if (auto it = by_digest.find(key); it != by_digest.end() && key.first != HashAlgo::NONE) {
            for (std::size_t file : it->second) f.candidates.push_back(fresh[file]);
            const bool one_to_one = it->second.size() == 1 && claims[it->second.front()] == 1;
            f.kind = one_to_one ? AuditFinding::Kind::MOVED : AuditFinding::Kind::AMBIGUOUS;
        }
        findings.push_back(std::move(f));
    }
    return findings;
}

}  // namespace

std::size_t AuditResult::count(AuditFinding::Kind kind) const {
    return static_cast<std::size_t>(
        std::count_if(findings.begin(), findings.end(),
                      [kind](const AuditFinding& f) { return f.kind == kind; }));
}

int AuditResult::exit_status() const {
    return findings.empty() && errors.empty() ? 0 : 1;
}

Audit::Audit(const Settings& settings) : _settings(settings) {
    Context check(settings);  // refuses what a check refuses
}

AuditResult Audit::run(const std::vector<std::string>& roots) {
    AuditResult result;
    std::vector<Missing> missing;
    std::vector<std::string> fresh;  // files in no index
    std::mutex lock;

    TreeScan scan(
        _settings,
        [&](ScanDir& dir) {
            std::vector<Missing> gone;
            std::vector<std::string> added;
            const IndexMap* entries = dir.index ? &dir.index->entries : nullptr;
            std::unordered_set<std::string_view> listed;
            listed.reserve(dir.files.size());
            for (const ScanFile& f : dir.files) listed.insert(f.name);
            if (entries != nullptr) {
                for (const auto& [name, entry] : *entries) {
                    // Dot names are never checked, so never missed either.
                    if (name.empty() || name[0] == '.' || listed.count(name) != 0) continue;
                    auto [algo, digest] = recorded(entry);
                    gone.push_back({join_path(dir.path, name), std::move(algo), std::move(digest)});
                }
            }
            // Under an index that cannot be read no file is known to be new.
            if (dir.index_error.empty())
                for (const ScanFile& f : dir.files)
                    if (!f.ignored && (entries == nullptr || !entries->contains(f.name)))
                        added.push_back(join_path(dir.path, f.name));

            std::lock_guard guard(lock);
            ++result.directories;
            if (entries != nullptr) result.entries += entries->size();
            if (!dir.index_error.empty())
                result.errors.push_back({AuditError::Kind::EXCEPTION, dir.path, dir.index_error});
            else if (dir.index && !dir.index->intact)
                result.errors.push_back({AuditError::Kind::DAMAGED_INDEX, dir.index_path, {}});
            std::move(gone.begin(), gone.end(), std::back_inserter(missing));
            std::move(added.begin(), added.end(), std::back_inserter(fresh));
        },
        [&](const std::string& path, const std::string& message) {
            std::lock_guard guard(lock);
            result.errors.push_back({AuditError::Kind::EXCEPTION, path, message});
        });
    scan.run(roots);
    result.new_files = fresh.size();
    std::sort(fresh.begin(), fresh.end());

    // Only the algorithms of missing entries that a file could match.
    std::vector<HashAlgo> algos;
    for (const Missing& m : missing) {
        const HashAlgo a = hash_algo_of(m.algo);
        if (a != HashAlgo::NONE && !m.digest.empty() &&
            std::find(algos.begin(), algos.end(), a) == algos.end())
            algos.push_back(a);
    }

    std::vector<HashJob> jobs = hash_all(fresh, algos, _settings.num_workers);

    std::map<DigestKey, std::vector<std::size_t>> by_digest;  // -> new files
    for (const HashJob& job : jobs) {
        if (!job.error.empty()) {
            // A file hashed with two algorithms fails once in the report.
            if (job.algo == algos.front())
                result.errors.push_back({AuditError::Kind::EXCEPTION, fresh[job.file], job.error});
            continue;
        }
        ++result.hashed;
        by_digest[{job.algo, job.hex}].push_back(job.file);
    }

    result.findings = match(std::move(missing), fresh, by_digest);
    std::sort(result.findings.begin(), result.findings.end(),
              [](const AuditFinding& a, const AuditFinding& b) { return a.path < b.path; });
    std::sort(result.errors.begin(), result.errors.end(),
              [](const AuditError& a, const AuditError& b) { return a.path < b.path; });
    return result;
}

}  // namespace dorvex
