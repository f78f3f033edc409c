// Sharing the files of one directory among workers: the owner gets every
// entry in list order, the first failure in list order and nothing else, and
// never leaves while a helper is still hashing. Then whole walks with and
// without sharing, which must be indistinguishable in events and index bytes.
#include "core/file_share.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/walk.h"
#include "engine_events.h"
#include "platform/error.h"
#include "test_util.h"

namespace dorvex {
namespace {

using namespace std::chrono_literals;

// The jobs name texts that must outlive the share: kept for the whole test.
std::vector<FileShare::Job> jobs_named(const std::vector<std::string>& names) {
    static std::deque<std::string> kept;
    static const std::string ALGO = "blake3";
    std::vector<FileShare::Job> jobs;
    for (const std::string& n : names) jobs.push_back({&kept.emplace_back(n), &ALGO});
    return jobs;
}

// The queues of a walk with `workers` workers and their channel.
struct Pool {
    explicit Pool(long workers) : channel(input, results, workers) {}
    WorkQueue<InputItem> input;
    WorkQueue<ResultItem> results;
    ShareChannel channel;
};

// A share of the files named, hashed by `hash`.
using HashFn =
    std::function<IndexEntry(const std::string& name, const std::string& algo, ResultBatch& hits)>;
std::shared_ptr<FileShare> share_of(Pool& pool, const std::vector<std::string>& names,
                                    HashFn hash) {
    return std::make_shared<FileShare>(
        pool.channel, jobs_named(names),
        [hash = std::move(hash)](const FileShare::Job& job, ResultBatch& hits) {
            return HashedFile{hash(*job.name, *job.algo, hits), false};
        });
}

// The owner's entry of job `j`; these tests look at entries, not progress hits.
IndexEntry result_of(FileShare& share, std::size_t j) {
    WorkQueue<ResultItem> results;
    ResultBatch hits(results);
    return share.result(j, hits).entry;
}

// A flag one thread raises and another waits for, never longer than a few
// seconds, so a fault shows as a failed check rather than a hung test.
class Flag {
  public:
    void raise() {
        std::lock_guard lock(_mutex);
        _up = true;
        _cv.notify_all();
    }
    bool wait() {
        std::unique_lock lock(_mutex);
        return _cv.wait_for(lock, 10s, [this] { return _up; });
    }

  private:
    std::mutex _mutex;
    std::condition_variable _cv;
    bool _up = false;
};

// Plays the spare workers: takes each invitation from the channel and helps
// on a thread of its own, as a worker's loop would.
class Helpers {
  public:
    explicit Helpers(ShareChannel& channel) : _channel(channel) {}
    ~Helpers() { join(); }
    // Starts `n` helpers, each taking one invitation that arrives within
    // `wait` (looked for at least once).
    void serve(std::size_t n, std::chrono::milliseconds wait = 5000ms) {
        for (std::size_t i = 0; i < n; ++i)
            _threads.emplace_back([this, until = std::chrono::steady_clock::now() + wait] {
                while (!_channel.help_one() && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(1ms);
            });
    }
    void join() {
        for (auto& t : _threads) t.join();
        _threads.clear();
    }

  private:
    ShareChannel& _channel;
    std::vector<std::thread> _threads;
};

// Records which thread hashed which name.
struct Recorder {
    std::mutex mutex;
    std::map<std::string, std::thread::id> by;
    void note(const std::string& name) {
        std::lock_guard lock(mutex);
        by[name] = std::this_thread::get_id();
    }
    bool hashed(const std::string& name) {
        std::lock_guard lock(mutex);
        return by.count(name) > 0;
    }
};

// The owner on a thread of its own asks for the first `n` entries in order
// and closes the share, while one helper serves an invitation. The digests it
// got, and its thread.
std::pair<std::vector<std::string>, std::thread::id> run_owner(Pool& pool, FileShare& share,
                                                               std::size_t n) {
    std::vector<std::string> got;
    std::thread owner([&] {
        for (std::size_t j = 0; j < n; ++j) got.push_back(*result_of(share, j).h()->if_string());
        share.close();
    });
    const std::thread::id owner_id = owner.get_id();
    Helpers helpers(pool.channel);
    helpers.serve(1);
    owner.join();
    helpers.join();
    return {got, owner_id};
}

TEST(FileShareTest, HelpersTakeLaterFilesAndTheOwnerGetsEveryEntryInListOrder) {
    Pool pool(3);
    Recorder rec;
    Flag b_done;
    auto share = share_of(pool, {"a", "b", "c", "d"},
                          [&](const std::string& name, const std::string& algo, ResultBatch&) {
                              // The owner's first file lasts until a helper has
                              // hashed the second.
                              if (name == "a") {
                                  EXPECT_TRUE(b_done.wait());
                              }
                              rec.note(name);
                              if (name == "b") b_done.raise();
                              return IndexEntry::computed(7, algo, "h-" + name);
                          });
    const auto [got, owner_id] = run_owner(pool, *share, 4);
    EXPECT_EQ(got, (std::vector<std::string>{"h-a", "h-b", "h-c", "h-d"}));
    EXPECT_EQ(rec.by["a"], owner_id);
    EXPECT_NE(rec.by["b"], rec.by["a"]);
    // Three spare workers, three files left after the owner's first: three
    // invitations, one served here; the other two wait in the channel.
    EXPECT_EQ(pool.channel.waiting(), 2u);
}

TEST(FileShareTest, NoInvitationWhenEveryWorkerHasWork) {
    Pool pool(2);
    pool.input.put(InputItem{"d1", nullptr, nullptr});
    pool.input.put(InputItem{"d2", nullptr, nullptr});
    std::thread::id hasher_thread;
    auto share = share_of(pool, {"a", "b"},
                          [&](const std::string& name, const std::string& a, ResultBatch&) {
                              hasher_thread = std::this_thread::get_id();
                              return IndexEntry::computed(1, a, name);
                          });
    EXPECT_EQ(*result_of(*share, 0).h()->if_string(), "a");
    EXPECT_EQ(*result_of(*share, 1).h()->if_string(), "b");
    share->close();
    EXPECT_EQ(pool.channel.waiting(), 0u);
    EXPECT_EQ(hasher_thread, std::this_thread::get_id());
}

// Files: a (owner), b (helper, fails), c, d. The owner's own file lasts until
// the helper is back from b's failure; no file after b is started then, not
// even by the owner while it waits; the owner meets b's error at b.
TEST(FileShareTest, AFailedFileStopsTheTakingAndIsRethrownAtItsPlace) {
    Pool pool(2);
    Recorder rec;
    Flag helper_back;
    auto share = share_of(pool, {"a", "b", "c", "d"},
                          [&](const std::string& name, const std::string& algo, ResultBatch&) {
                              if (name == "a") {
                                  EXPECT_TRUE(helper_back.wait());
                              }
                              rec.note(name);
                              if (name == "b") throw Error("read 'b': Input/output error");
                              return IndexEntry::computed(1, algo, name);
                          });
    std::string error;
    std::thread owner([&] {
        try {
            EXPECT_EQ(*result_of(*share, 0).h()->if_string(), "a");
            result_of(*share, 1);
        } catch (const Error& e) {
            error = e.what();
        }
        share->close();
    });
    {
        Helpers helpers(pool.channel);
        helpers.serve(1);
        helpers.join();
    }
    helper_back.raise();
    owner.join();
    EXPECT_EQ(error, "read 'b': Input/output error");
    EXPECT_TRUE(rec.hashed("b"));
    EXPECT_FALSE(rec.hashed("c"));
    EXPECT_FALSE(rec.hashed("d"));
    // A worker that takes its invitation late finds nothing to do.
    Helpers helpers(pool.channel);
    helpers.serve(1, 0ms);
    helpers.join();
    EXPECT_FALSE(rec.hashed("c"));
}

// Files: a (owner, lasts until b is in the helper's hands), b (lasts until c
// is hashed), c, d. While b is in the helper's hands the owner does not wait
// idle: it hashes c itself.
TEST(FileShareTest, TheOwnerHashesLaterFilesWhileItsNextOneIsInAHelpersHands) {
    Pool pool(2);
    Recorder rec;
    Flag b_started;
    Flag c_done;
    auto share = share_of(pool, {"a", "b", "c", "d"},
                          [&](const std::string& name, const std::string& algo, ResultBatch&) {
                              if (name == "a") {
                                  EXPECT_TRUE(b_started.wait());
                              }
                              if (name == "b") {
                                  b_started.raise();
                                  EXPECT_TRUE(c_done.wait());
                              }
                              rec.note(name);
                              if (name == "c") c_done.raise();
                              return IndexEntry::computed(1, algo, name);
                          });
    const auto [got, owner_id] = run_owner(pool, *share, 4);
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(rec.by["c"], owner_id);
    EXPECT_NE(rec.by["b"], owner_id);
}

// The owner's own hits are posted before it waits for a file in a helper's
// hands, not only when the wait is over.
TEST(FileShareTest, TheOwnerPostsWhatItGatheredBeforeItWaits) {
    Pool pool(2);
    WorkQueue<ResultItem> results;
    Flag b_started;
    Flag hit_seen;
    auto share = share_of(pool, {"a", "b"},
                          [&](const std::string& name, const std::string& algo, ResultBatch& hits) {
                              if (name == "a") {
                                  hits.hit(1);
                                  EXPECT_TRUE(b_started.wait());
                              } else {
                                  b_started.raise();
                                  EXPECT_TRUE(hit_seen.wait());
                              }
                              return IndexEntry::computed(1, algo, name);
                          });
    std::thread owner([&] {
        ResultBatch hits(results);
        share->result(0, hits);
        share->result(1, hits);
        share->close();
    });
    Helpers helpers(pool.channel);
    helpers.serve(1);
    ResultItem item;
    const Take taken = results.take_for(5000ms, item);
    EXPECT_EQ(taken, Take::ITEM);
    if (taken == Take::ITEM) {
        EXPECT_EQ(std::get<ProgressHit>(item).cfiles, 1u);
    }
    hit_seen.raise();
    owner.join();
    helpers.join();
}

// The owner's own failure comes first in list order even when a later file,
// hashed by a helper, failed before it.
TEST(FileShareTest, TheOwnersEarlierFailureWinsOverALaterOne) {
    Pool pool(2);
    Flag b_failed;
    auto share =
        share_of(pool, {"a", "b"}, [&](const std::string& name, const std::string&, ResultBatch&) {
            if (name == "b") {
                b_failed.raise();
                throw Error("b failed");
            }
            EXPECT_TRUE(b_failed.wait());
            throw Error("a failed");
            return IndexEntry{};
        });
    std::string error;
    std::thread owner([&] {
        try {
            result_of(*share, 0);
        } catch (const Error& e) {
            error = e.what();
        }
        share->close();
    });
    Helpers helpers(pool.channel);
    helpers.serve(1);
    owner.join();
    EXPECT_EQ(error, "a failed");
}

TEST(FileShareTest, CloseWaitsForTheFileInHand) {
    Pool pool(2);
    Flag b_started;
    Flag b_may_end;
    std::atomic<bool> b_ended{false};
    auto share = share_of(pool, {"a", "b"},
                          [&](const std::string& name, const std::string& a, ResultBatch&) {
                              if (name == "a") {
                                  EXPECT_TRUE(b_started.wait());
                                  throw Error("a failed");
                              }
                              b_started.raise();
                              EXPECT_TRUE(b_may_end.wait());
                              b_ended = true;
                              return IndexEntry::computed(1, a, name);
                          });
    std::atomic<bool> closed{false};
    std::thread owner([&] {
        EXPECT_THROW(result_of(*share, 0), Error);
        share->close();
        closed = true;
        EXPECT_TRUE(b_ended);
    });
    Helpers helpers(pool.channel);
    helpers.serve(1);
    ASSERT_TRUE(b_started.wait());
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(closed);
    b_may_end.raise();
    owner.join();
    EXPECT_TRUE(closed);
}

// ---- Whole walks, with and without sharing ----

using test::write_file;

struct WalkResult {
    std::vector<std::string> statuses;  // in posting order: one directory
    std::uint64_t files = 0;            // progress hits, summed
    std::uint64_t bytes = 0;
    std::string index;  // the directory's index afterwards, "" for none
    // Events posted after the first verdict on a file (or the directory's
    // failure) that are progress: all hashing must come before it.
    std::size_t late_hits = 0;
    // As the summary decides the exit status from the counted events.
    int exit_status() const {
        for (const std::string& s : statuses)
            if (s.rfind("DMG", 0) == 0 || s.rfind("EIX", 0) == 0 || s.rfind("EXC", 0) == 0)
                return 1;
        return 0;
    }
};

// Files hashed by helping workers in all the runs so far.
std::uint64_t helped_files = 0;

WalkResult walk(const std::string& dir, bool update, bool share, int workers) {
    Settings settings;
    settings.update = update;
    settings.share_hashing = share;
    settings.num_workers = workers;
    Context context(settings);
    {
        Walk engine(context);
        engine.start();
        engine.run({dir});
        helped_files += engine.share_stats().helped_files;
    }
    WalkResult w;
    bool verdict_seen = false;
    for (const std::string& e : test::drain(context)) {
        unsigned long long f = 0, b = 0;
        if (std::sscanf(e.c_str(), "hit %llu %llu", &f, &b) == 2) {
            w.files += f;
            w.bytes += b;
            if (verdict_seen) ++w.late_hits;
        } else {
            // An ignored name and a damaged index come among the hashing.
            if (e.rfind("ign", 0) != 0 && e.rfind("EIX", 0) != 0) verdict_seen = true;
            w.statuses.push_back(e);
        }
    }
    const std::string index = dir + "/.dorvex";
    if (std::filesystem::exists(index)) w.index = test::read_file(index);
    return w;
}

std::string big(std::size_t mib, char seed) {
    std::string s(mib << 20, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(seed + i * 31 + (i >> 12));
    return s;
}

struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name, content
    std::string ignore_rules;
    std::vector<std::string> unreadable;  // links to a file that fails to read
    bool fails;
};

std::vector<Case> cases() {
    const std::string b = big(3, 'b');
    return {
        {"one huge file", {{"huge.bin", big(12, 'h')}}, "", {}, false},
        {"one file hashed in pieces", {{"s1", "small"}, {"huge.bin", big(35, 'p')}}, "", {}, false},
        {"many big files",
         {{"b1", b}, {"b2", b + "2"}, {"b3", b + "3"}, {"b4", b + "4"}, {"b5", b + "5"}},
         "",
         {},
         false},
        {"big and small mixed",
         {{"s1", "one"}, {"b1", b}, {"s2", ""}, {"b2", b + "x"}, {"s3", "three"}, {"b3", b}},
         "",
         {},
         false},
        {"ignored files between big ones",
         {{"b1", b}, {"x.skip", "x"}, {"b2", b + "y"}, {"y.skip", b}, {"b3", b + "z"}},
         "*.skip\n",
         {},
         false},
        {"an unreadable file in the middle of the list",
         {{"b1", b}, {"b2", b + "2"}, {"b3", b + "3"}, {"b4", b + "4"}},
         "",
         {"m1"},
         true},
        {"two unreadable files among big ones",
         {{"b1", b}, {"b2", b + "2"}},
         "",
         {"m1", "m2"},
         true},
    };
}

// The index text with one file's entry changed: its "a" set to an unknown
// algorithm, or the whole entry turned into the older form without "mod".
std::string unknown_algorithm(std::string index, const std::string& name) {
    const std::size_t entry = index.find("\"" + name + "\":{");
    const std::string a = "\"a\":\"blake3\"";
    return index.replace(index.find(a, entry), a.size(), "\"a\":\"sha1\"");
}
std::string older_form_without_mod(std::string index, const std::string& name) {
    const std::size_t open = index.find(':', index.find("\"" + name + "\":{")) + 1;
    const std::size_t close = index.find('}', open);
    return index.replace(open, close + 1 - open, "{\"md5\":\"0\"}");
}

// A file whose content cannot be read: the kernel answers every read of this
// process's own memory at address 0 with an input/output error.
constexpr const char* UNREADABLE = "/proc/self/mem";

class SharingTest : public test::TempDirTest {
  protected:
    // Fills `dir` in a fixed creation order; listing order is then the file
    // system's, the same for every walk of the directory.
    void make(const std::string& dir, const Case& c) {
        std::filesystem::create_directories(dir);
        for (const auto& [name, content] : c.files) write_file(dir + "/" + name, content);
        for (const std::string& name : c.unreadable)
            std::filesystem::create_symlink(UNREADABLE, dir + "/" + name);
        if (!c.ignore_rules.empty()) write_file(dir + "/.dorvexignore", c.ignore_rules);
    }
};

void expect_same(const WalkResult& serial, const WalkResult& shared, bool fails,
                 const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(shared.statuses, serial.statuses);
    EXPECT_EQ(shared.index, serial.index);
    EXPECT_EQ(shared.exit_status(), serial.exit_status());
    EXPECT_EQ(serial.late_hits, 0u);
    EXPECT_EQ(shared.late_hits, 0u);
    if (fails) {
        // Files already in hand when an earlier one failed are read to their
        // end: their hits may come on top of the serial run's.
        EXPECT_GE(shared.bytes, serial.bytes);
        EXPECT_GE(shared.files, serial.files);
    } else {
        EXPECT_EQ(shared.bytes, serial.bytes);
        EXPECT_EQ(shared.files, serial.files);
    }
}

TEST_F(SharingTest, WalksWithAndWithoutSharingAreIndistinguishable) {
    if (::access(UNREADABLE, R_OK) != 0) GTEST_SKIP() << UNREADABLE << " is not readable here";
    const std::uint64_t helped_before = helped_files;
    for (const Case& c : cases()) {
        const std::string dir = tmp / c.name;
        make(dir, c);
        for (int workers : {1, 8}) {
            const std::string what =
                std::string(c.name) + ", " + std::to_string(workers) + " workers";
            std::filesystem::remove(dir + "/.dorvex");
            const WalkResult first_serial = walk(dir, true, false, workers);
            std::filesystem::remove(dir + "/.dorvex");
            const WalkResult first_shared = walk(dir, true, true, workers);
            expect_same(first_serial, first_shared, c.fails, what + ", first update");
            EXPECT_EQ(first_serial.exit_status(), c.fails ? 1 : 0) << what;
            if (c.fails) {
                EXPECT_EQ(first_serial.statuses.back().rfind("EXC " + dir + ": ", 0), 0u) << what;
                continue;
            }
            // Damage in the middle of the list (same time, other content) and
            // a file more: verify, then update with force.
            const std::string victim = dir + "/" + c.files[c.files.size() / 2].first;
            const auto mtime = std::filesystem::last_write_time(victim);
            std::string content = test::read_file(victim);
            content += "!";
            write_file(victim, content);
            std::filesystem::last_write_time(victim, mtime);
            write_file(dir + "/late.bin", big(1, 'l'));
            expect_same(walk(dir, false, false, workers), walk(dir, false, true, workers), false,
                        what + ", verify after damage");
            const std::string before = test::read_file(dir + "/.dorvex");
            const WalkResult serial = walk(dir, true, false, workers);
            write_file(dir + "/.dorvex", before);
            const WalkResult shared = walk(dir, true, true, workers);
            expect_same(serial, shared, false, what + ", update after damage");
            // Entries that fail the file in the middle of the list: before
            // it is opened, and before anything of the directory is hashed.
            const std::string victim_name = c.files[c.files.size() / 2].first;
            for (const auto& [edit, message] :
                 {std::pair{unknown_algorithm(before, victim_name), "algo 'sha1' is unknown."},
                  std::pair{older_form_without_mod(before, victim_name), "has no \"mod\""}}) {
                write_file(dir + "/.dorvex", edit);
                const WalkResult s = walk(dir, false, false, workers);
                expect_same(s, walk(dir, false, true, workers), true, what + ", " + message);
                EXPECT_NE(s.statuses.back().find(message), std::string::npos) << s.statuses.back();
            }
            write_file(dir + "/.dorvex", before);
            std::filesystem::remove(dir + "/late.bin");
            content.pop_back();
            write_file(victim, content);
            std::filesystem::last_write_time(victim, mtime);
        }
    }
    // With 8 workers and several big files, spare workers did take files.
    EXPECT_GT(helped_files, helped_before);
}

}  // namespace
}  // namespace dorvex
