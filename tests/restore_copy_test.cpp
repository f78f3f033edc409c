// The pieces of dorvex-restore that a run of the binary cannot steer: a
// candidate that changes while it is copied, how the backup catalogue trusts
// indexes and hashes the rest, and the threads the damage scan starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "core/backup_catalogue.h"
#include "core/damage_scan.h"
#include "core/hashfile.h"
#include "core/index_file.h"
#include "core/stored_digest.h"
#include "core/verified_copy.h"
#include "core/walk.h"
#include "e2e_util.h"
#include "platform/file_descriptor.h"
#include "platform/file_system.h"
#include "test_util.h"

namespace dorvex::test {
namespace {

const std::string GOOD(300000, 'g');

// The digest bytes of `content` as the index of `dir` records it for `name`.
std::string recorded(const std::string& dir, const std::string& name) {
    const IndexFile index = IndexFile::read(DirRef{AT_FDCWD, ""}.at(dir + "/.dorvex"));
    return stored_digest(*index.entries.find(name))->bytes;
}

void index_tree(const std::string& root) {
    Settings settings;
    settings.update = true;
    Context context(settings);
    walk(context, {root});
}

std::string g_racing_source;

// Rewrites the source after the first block has been copied.
void rewrite_after_first_block(const std::string& source, std::uint64_t done) {
    if (source == g_racing_source && done == BLOCKSIZE)
        write_file(source, std::string(GOOD.size(), 'r'));
}

class RestoreCopy : public TempDirTest {};

TEST_F(RestoreCopy, CandidateChangingDuringTheCopyIsRejected) {
    make_files(tmp / "p", {{"f.bin", GOOD}});
    index_tree(tmp / "p");
    const std::string digest = recorded(tmp / "p", "f.bin");
    write_file(tmp / "p/f.bin", std::string(GOOD.size(), 'd'));  // the damaged file
    write_file(tmp / "b/f.bin", GOOD);                           // a good copy, for now
    struct stat st;
    ASSERT_EQ(::stat((tmp / "p/f.bin").c_str(), &st), 0);
    const TargetState target{FileId{st.st_dev, st.st_ino}, st.st_mtim};
    FileDescriptor dir = open_directory(tmp / "p");

    g_racing_source = tmp / "b/f.bin";
    set_copy_hook(rewrite_after_first_block);
    const CopyResult raced = copy_verified(tmp / "b/f.bin", dir.get(), "f.bin", tmp / "p/f.bin",
                                           HashAlgo::BLAKE3, digest, target);
    set_copy_hook(nullptr);
    EXPECT_EQ(raced, CopyResult::MISMATCH);
    EXPECT_EQ(read_file(tmp / "p/f.bin"), std::string(GOOD.size(), 'd'));
    EXPECT_EQ(names_in(tmp / "p").size(), 2u);  // f.bin and .dorvex: no temporary

    // The same copy from a source that holds still goes through.
    write_file(tmp / "b/f.bin", GOOD);
    EXPECT_EQ(copy_verified(tmp / "b/f.bin", dir.get(), "f.bin", tmp / "p/f.bin", HashAlgo::BLAKE3,
                            digest, target),
              CopyResult::RESTORED);
    EXPECT_EQ(read_file(tmp / "p/f.bin"), GOOD);
}

TEST_F(RestoreCopy, TargetChangedBeforeTheRenameIsLeftAlone) {
    make_files(tmp / "p", {{"f.bin", GOOD}});
    make_files(tmp / "b", {{"f.bin", GOOD}});
    index_tree(tmp / "p");
    const std::string digest = recorded(tmp / "p", "f.bin");
    struct stat st;
    ASSERT_EQ(::stat((tmp / "p/f.bin").c_str(), &st), 0);
    TargetState target{FileId{st.st_dev, st.st_ino}, st.st_mtim};
    target.mtime.tv_sec -= 1;  // the file's time moved since it was found damaged
    FileDescriptor dir = open_directory(tmp / "p");
    EXPECT_THROW(copy_verified(tmp / "b/f.bin", dir.get(), "f.bin", tmp / "p/f.bin",
                               HashAlgo::BLAKE3, digest, target),
                 Error);
    EXPECT_EQ(names_in(tmp / "p").size(), 2u);
}

TEST_F(RestoreCopy, CatalogueTrustsCurrentEntriesAndHashesOthersOnce) {
    make_files(tmp / "b", {{"a/vouched.bin", GOOD},
                           {"a/stale.bin", GOOD},
                           {"c/unindexed.bin", GOOD},
                           {"c/other-size.bin", GOOD + "x"}});
    index_tree(tmp / "b");
    const std::string digest = recorded(tmp / "b/a", "vouched.bin");
    set_mtime(tmp / "b/a/stale.bin", 1800000000);  // its entry is no longer current
    ::unlink((tmp / "b/c/.dorvex").c_str());

    BackupCatalogue catalogue(tmp / "b", Settings{});
    EXPECT_FALSE(catalogue.built());
    const std::vector<std::string> found = catalogue.find(HashAlgo::BLAKE3, digest, GOOD.size());
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], tmp / "b/a/vouched.bin");  // vouched for first, without hashing
    EXPECT_EQ(sorted({found[1], found[2]}),
              sorted({tmp / "b/a/stale.bin", tmp / "b/c/unindexed.bin"}));
    EXPECT_EQ(catalogue.files_hashed(), 2u);
    catalogue.find(HashAlgo::BLAKE3, digest, GOOD.size());
    EXPECT_EQ(catalogue.files_hashed(), 2u);  // each at most once per algorithm
    catalogue.find(HashAlgo::MD5, std::string(16, '\0'), GOOD.size());
    EXPECT_EQ(catalogue.files_hashed(), 5u);  // another algorithm: all three of the size
    EXPECT_TRUE(catalogue.take_warnings().empty());
}

// The scan only verifies, whatever the settings say, and starts every thread
// through the front end's starter: workers first, then the reader.
TEST_F(RestoreCopy, DamageScanVerifiesAndStartsItsThreadsThroughTheStarter) {
    make_files(tmp / "p", {{"a/x.bin", GOOD}, {"y.bin", GOOD}});
    set_mtime(tmp / "p/a/x.bin", 1700000000);
    index_tree(tmp / "p");
    write_file(tmp / "p/a/x.bin", std::string(GOOD.size(), 'd'));
    set_mtime(tmp / "p/a/x.bin", 1700000000);
    const std::string index_before = read_file(tmp / "p/a/.dorvex");

    Settings settings;
    settings.update = true;
    settings.force = true;
    std::vector<ScanThread> started;
    const DamageScan scan = DamageScan::run(
        settings, tmp / "p", [&](ScanThread kind, const std::function<void()>& start) {
            started.push_back(kind);
            start();
        });
    EXPECT_EQ(started, (std::vector<ScanThread>{ScanThread::WORKERS, ScanThread::READER}));
    ASSERT_EQ(scan.damaged.size(), 1u);
    EXPECT_EQ(scan.damaged[0].path, tmp / "p/a/x.bin");
    EXPECT_EQ(scan.damaged[0].root, tmp / "p");
    EXPECT_EQ(scan.damaged[0].rel, "a/x.bin");
    EXPECT_TRUE(scan.errors.empty());
    EXPECT_EQ(read_file(tmp / "p/a/.dorvex"), index_before);  // not updated, not forced
}

}  // namespace
}  // namespace dorvex::test
