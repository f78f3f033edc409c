// End-to-end: every file-system call of a run over a small tree is failed in
// turn (tests/fault_injector.cpp, preloaded into dorvex): EIO, ENOSPC, EINTR,
// short reads and writes, a disk that stays full, and a clean-up that fails
// after a failed write, in update and in check mode. After each run: no crash
// or hang; every index as it was or as a clean run writes it; no temporary
// file; no user file changed; a clean check afterwards finds nothing damaged;
// an outcome that differs from the clean run's is reported with its cause and
// status 1; an interrupted call or a short transfer changes nothing at all.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "e2e_util.h"
#include "test_util.h"

// The library that fails the calls; not built with the sanitizers.
#ifndef DORVEX_FAULT_INJECTOR
#define DORVEX_FAULT_INJECTOR ""
#endif

namespace dorvex::test {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;  // path below the test directory -> bytes

struct Outcome {
    int status = -1;
    std::string out;
    Files indexes;
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "status " << o.status << ", output:\n" << o.out << "indexes:";
    for (const auto& [path, bytes] : o.indexes) *os << "\n" << path << ": " << bytes;
}

class E2eFaultInjection : public TempDirTest {
  protected:
    void SetUp() override {
        if (std::string_view(DORVEX_FAULT_INJECTOR).empty())
            GTEST_SKIP() << "built with sanitizers, whose own interceptors would stand between "
                            "the program and the library that fails its calls";
        // Four directories: one whose index has an updated file and an ignore
        // file, one with a new file and a new subdirectory without an index,
        // one whose index holds a file that is gone.
        make_files(tmp / "t", {{"a", "alpha"},
                               {"b", "beta"},
                               {"x.log", "ignored"},
                               {".dorvexignore", "*.log\n"},
                               {"d1/c", std::string(300000, 'c')},
                               {"d3/g", "gamma"},
                               {"d3/gone", "soon gone"}});
        ASSERT_EQ(run({"-u", "t"}).status, 0);
        write_file(tmp / "t/b", "beta, changed");
        set_mtime(tmp / "t/b", 2000000000);
        make_files(tmp / "t", {{"d1/e", "epsilon"}, {"d1/d2/f", "phi"}});
        fs::remove(tmp / "t/d3/gone");
        before = files();
        user_files = without_indexes(before);
    }

    RunResult run(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
        std::vector<std::string> all = {"-w", "1"};
        all.insert(all.end(), args.begin(), args.end());
        return run_dorvex(all, RunOptions{.cwd = tmp.path(),
                                          .env = std::move(env),
                                          .pty_columns = 0,
                                          .signal_after_ms = 0,
                                          .kill_after_ms = 20000,
                                          .signal = SIGINT,
                                          .child_setup = {}});
    }

    // Every regular file below t.
    Files files() const {
        Files found;
        for (const auto& e : fs::recursive_directory_iterator(tmp / "t"))
            if (e.is_regular_file())
                found[fs::relative(e.path(), tmp.path()).string()] = read_file(e.path());
        return found;
    }

    static bool is_index(const std::string& path) { return fs::path(path).filename() == ".dorvex"; }

    static bool is_temporary(const std::string& path) {
        return path.find(".tmp-") != std::string::npos;
    }

    static Files without_indexes(const Files& all) {
        Files user;
        for (const auto& [path, bytes] : all)
            if (!is_index(path) && !is_temporary(path)) user[path] = bytes;
        return user;
    }

    static Files indexes_of(const Files& all) {
        Files indexes;
        for (const auto& [path, bytes] : all)
            if (is_index(path)) indexes[path] = bytes;
        return indexes;
    }

    Outcome outcome_of(const RunResult& r) const { return {r.status, r.out, indexes_of(files())}; }

    // Puts every index back as it was before and takes away what the run
    // left (temporary files, after a clean-up that was made to fail).
    void restore() {
        for (const auto& [path, bytes] : files()) {
            if (is_temporary(path) || (is_index(path) && !before.contains(path)))
                fs::remove(tmp / path);
        }
        for (const auto& [path, bytes] : indexes_of(before))
            if (read_file(tmp / path) != bytes) write_file(tmp / path, bytes);
    }

    struct Fault {
        const char* name;
        int err;  // what the failed call reports; 0: nothing may change
    };

    // Fails each counted call of `args` in turn with `fault`; `clean` is the
    // outcome of the same run without a fault.
    void fail_each_call(const std::vector<std::string>& args, const Fault& fault,
                        const Outcome& clean) {
        const std::string log = tmp / "fault.log";
        const auto env = [&](long at) {
            return std::vector<std::string>{
                "LD_PRELOAD=" DORVEX_FAULT_INJECTOR, std::string("DORVEX_FAULT=") + fault.name,
                "DORVEX_FAULT_AT=" + std::to_string(at), "DORVEX_FAULT_LOG=" + log};
        };
        const bool update = args[0] == "-u";
        RunResult counting = run(args, env(0));
        ASSERT_EQ(outcome_of(counting), clean) << counting.err;
        restore();
        const long calls = std::stol(read_file(log));
        ASSERT_GT(calls, 0) << fault.name;
        for (long at = 1; at <= calls; ++at) {
            fs::remove(log);
            RunResult r = run(args, env(at));
            // Written as the program ends; missing after a crash.
            const std::vector<std::string> told =
                fs::exists(log) ? split_lines(read_file(log)) : std::vector<std::string>{};
            const std::string failed = told.size() > 1 ? told[1] : "(no record)";
            SCOPED_TRACE(std::string(fault.name) + " in call " + std::to_string(at) + " of " +
                         std::to_string(calls) + ": " + failed);
            const Files now = files();
            ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << r.out << r.err;
            EXPECT_EQ(without_indexes(now), user_files);
            for (const auto& [path, bytes] : now) {
                if (is_temporary(path) && std::strcmp(fault.name, "cleanup") != 0)
                    ADD_FAILURE() << "left behind: " << path;
                if (is_index(path) && !(before.contains(path) && before.at(path) == bytes) &&
                    !(clean.indexes.contains(path) && clean.indexes.at(path) == bytes))
                    ADD_FAILURE() << "an index that no run wrote: " << path;
            }
            for (const auto& [path, bytes] : indexes_of(before))
                if (!now.contains(path)) ADD_FAILURE() << "an index is lost: " << path;
            const Outcome got = outcome_of(r);
            if (fault.err == 0) {
                EXPECT_EQ(got, clean) << r.err;
            } else if (got != clean) {
                EXPECT_EQ(r.status, 1) << r.out << r.err;
                EXPECT_NE((r.out + r.err).find(std::strerror(fault.err)), std::string::npos)
                    << r.out << r.err;
            } else {
                EXPECT_EQ(r.status, clean.status) << r.out << r.err;
            }
            if (update) {
                // Each set of indexes a run left is checked once.
                if (checked.insert(got.indexes).second) {
                    RunResult check = run({"t"});
                    EXPECT_EQ(check.status, 0) << check.out << check.err;
                    EXPECT_EQ(check.out.find("DMG"), std::string::npos) << check.out;
                    EXPECT_EQ(check.out.find("EIX"), std::string::npos) << check.out;
                }
                restore();
            }
            if (HasFailure()) return;  // one run's story is enough to read
        }
    }

    Files before;
    Files user_files;
    std::set<Files> checked;
};

TEST_F(E2eFaultInjection, EveryCallOfAnUpdateFailsInTurn) {
    const Outcome clean = outcome_of(run({"-u", "t"}));
    ASSERT_EQ(clean.status, 0) << clean.out;
    ASSERT_NE(clean.indexes, indexes_of(before));
    ASSERT_TRUE(clean.indexes.contains("t/d1/d2/.dorvex"));
    restore();
    const Fault faults[] = {{"eio", EIO},     {"enospc", ENOSPC}, {"full", ENOSPC},
                            {"cleanup", EIO}, {"eintr", 0},       {"short", 0}};
    for (const Fault& fault : faults) fail_each_call({"-u", "t"}, fault, clean);
}

TEST_F(E2eFaultInjection, EveryCallOfACheckFailsInTurn) {
    const Outcome clean = outcome_of(run({"t"}));
    ASSERT_EQ(clean.status, 0) << clean.out;
    ASSERT_NE(clean.out.find("upd t/b"), std::string::npos) << clean.out;
    ASSERT_NE(clean.out.find("new t/d1/d2/f"), std::string::npos) << clean.out;
    const Fault faults[] = {{"eio", EIO}, {"eintr", 0}, {"short", 0}};
    for (const Fault& fault : faults) fail_each_call({"t"}, fault, clean);
}

// A subdirectory whose identity cannot be taken at listing is reported as
// its own failure; its parent is checked and updated as usual.
TEST_F(E2eFaultInjection, SubdirectoryThatCannotBeExaminedIsReportedNotSkipped) {
    const std::string log = tmp / "fault.log";
    for (long at = 1;; ++at) {
        RunResult r =
            run({"-u", "t"}, {"LD_PRELOAD=" DORVEX_FAULT_INJECTOR, "DORVEX_FAULT=eio",
                              "DORVEX_FAULT_AT=" + std::to_string(at), "DORVEX_FAULT_LOG=" + log});
        const std::vector<std::string> told = split_lines(read_file(log));
        ASSERT_LE(at, std::stol(told.at(0))) << "no stat of t/d3 at listing";
        if (told.at(1) != "fstatat d3") {
            restore();
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("EXC t/d3: stat 't/d3': Input/output error"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("upd t/b"), std::string::npos) << r.out;
        const Files now = files();
        EXPECT_NE(now.at("t/.dorvex"), before.at("t/.dorvex"));
        EXPECT_EQ(now.at("t/d3/.dorvex"), before.at("t/d3/.dorvex"));
        return;
    }
}

}  // namespace
}  // namespace dorvex::test
