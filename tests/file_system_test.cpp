/*
 * Tests the platform file-system layer, each test against its own temporary directory that the
 * fixture creates and opens. The tests cover directory listing, classifying entries with and
 * without the readdir type hint, existence checks that follow links, bounded whole-file reads,
 * opening regular files together with their stamp, and waiting out a truncation. Failures are
 * checked through expect_system_error, which compares the full message: a verb, the quoted path,
 * then the system's reason. Each test builds the entries it needs, so no state carries from one
 * test to the next.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "open_temp_dir.h"
#include "platform/error.h"
#include "test_util.h"

namespace dorvex {
namespace {

using test::set_mtime;
using test::write_file;

// Drops each entry's type hint and keeps the names in listing order, so whole listings compare as
// plain vectors.
std::vector<std::string> names_of(const std::vector<DirEntry>& entries) {
    std::vector<std::string> names;
    for (const DirEntry& e : entries) names.push_back(e.name);
    return names;
}

using test::expect_system_error;

class FileSystemTest : public test::OpenTempDirTest {};

TEST_F(FileSystemTest, ListingKeepsReaddirOrderAndEveryByte) {
    // A newline, non-UTF-8 bytes, a leading dot and a lone dash check that names pass through byte
    // for byte; a set keeps the count free of duplicates.
    const std::set<std::string> made = {"a\nb", "\xE9t\xE9", "\xFF", "sp ace", ".hidden", "-", "z"};
    for (const std::string& name : made) write_file(tmp / name, "x");
    // Since 7919 is prime and shares no factor with 200, i * 7919 % 200 gives each of 0..199
    // exactly once, in scrambled order (i=1 gives f119, i=2 gives f38), so 200 distinct files are
    // created.
    for (int i = 0; i < 200; ++i) write_file(tmp / ("f" + std::to_string(i * 7919 % 200)), "");

    // std::filesystem reads the same directory stream independently of our code.
    std::vector<std::string> expected;
    // directory_iterator skips "." and "..", so the listing must omit them too for the vectors to
    // match.
    for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
        expected.push_back(e.path().filename().string());
    const std::vector<std::string> listed = names_of(list_directory(dir));
    EXPECT_EQ(listed, expected);
    // 7 odd names plus 200 numbered ones makes 207, which rules out dot entries and repeats.
    EXPECT_EQ(listed.size(), made.size() + 200);
    for (const std::string& name : made)
        EXPECT_EQ(std::count(listed.begin(), listed.end(), name), 1) << name;
}

TEST_F(FileSystemTest, EmptyDirectoryListsNothing) {
    EXPECT_TRUE(list_directory(dir).empty());
}

TEST_F(FileSystemTest, ListingFailuresNameThePath) {
    write_file(tmp / "file", "x");
    expect_system_error([&] { open_directory(tmp / "missing"); },
                        "open directory '" + tmp / "missing" + "': No such file or directory");
    expect_system_error([&] { open_directory(tmp / "file"); },
                        "open directory '" + tmp / "file" + "': Not a directory");
    expect_system_error(
        [&] {
            // A descriptor of -1 fails at first use, yet the message still names the path carried
            // in the DirRef and not the descriptor.
            list_directory(DirRef{-1, "shut"});
        },
        "open directory 'shut': Bad file descriptor");
}

TEST_F(FileSystemTest, ListingFollowsALinkToADirectory) {
    write_file(tmp / "d/inner", "x");
    // The relative target "d" resolves against the link's own directory, so the link reaches
    // tmp/d.
    ASSERT_EQ(::symlink("d", (tmp / "link").c_str()), 0);
    const FileDescriptor link = open_directory(tmp / "link");
    EXPECT_EQ(names_of(list_directory(DirRef{link.get(), tmp / "link"})),
              std::vector<std::string>{"inner"});
}

// The expected result for one name: its kind after following links, and whether the name itself is
// a link.
struct ClassifyCase {
    std::string name;
    FileKind kind;
    bool symlink;
};

// Builds one entry of every sort that the walk must tell apart.
std::vector<ClassifyCase> make_every_kind(const test::TempDir& tmp) {
    write_file(tmp / "file", "x");
    std::filesystem::create_directory(tmp / "dir");
    auto link = [&](const std::string& target, const std::string& name) {
        if (::symlink(target.c_str(), (tmp / name).c_str()) != 0)
            throw std::runtime_error("symlink");
    };
    link("file", "link-file");
    link("dir", "link-dir");
    link("nowhere", "dangling");
    // A link to itself fails with a loop error when followed and must come out as OTHER, like a
    // dangling link.
    link("loop", "loop");
    // The target is a device, which is neither a regular file nor a directory, so it counts as
    // OTHER even though the link resolves.
    link("/dev/null", "link-device");
    // A chain of two links still ends at a regular file.
    link("link-file", "link-link-file");
    if (::mkfifo((tmp / "fifo").c_str(), 0600) != 0) throw std::runtime_error("mkfifo");

    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = tmp / "socket";
    // The last byte of sun_path stays zero from the value initialisation; the length test below
    // rejects a path that strncpy would have cut short.
    std::strncpy(addr.sun_path, sock_path.c_str(), sizeof addr.sun_path - 1);
    if (sock < 0 || sock_path.size() >= sizeof addr.sun_path ||
        ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("socket");
    ::close(sock);

    return {
        {"file", FileKind::REGULAR, false},
        {"dir", FileKind::DIRECTORY, false},
        {"link-file", FileKind::REGULAR, true},
        {"link-dir", FileKind::DIRECTORY, true},
        {"link-link-file", FileKind::REGULAR, true},
        {"dangling", FileKind::OTHER, true},
        {"loop", FileKind::OTHER, true},
        {"link-device", FileKind::OTHER, true},
        {"fifo", FileKind::OTHER, false},
        {"socket", FileKind::OTHER, false},
    };
}

TEST_F(FileSystemTest, ClassifiesEveryKindOfEntry) {
    const std::vector<ClassifyCase> cases = make_every_kind(tmp);
    const std::vector<DirEntry> entries = list_directory(dir);
    // The listing must hold exactly these ten entries and nothing else.
    ASSERT_EQ(entries.size(), cases.size());
    for (const ClassifyCase& c : cases) {
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const DirEntry& e) { return e.name == c.name; });
        ASSERT_NE(it, entries.end()) << c.name;
        // With the file system's type hint, and again without one, as on file
        // systems that leave d_type unknown.
        for (EntryType hint : {it->type, EntryType::UNKNOWN}) {
            const Classification got = classify(dir, {c.name, hint});
            EXPECT_EQ(got.kind, c.kind) << c.name << " hint " << static_cast<int>(hint);
            EXPECT_EQ(got.symlink, c.symlink) << c.name << " hint " << static_cast<int>(hint);
        }
    }
}

TEST_F(FileSystemTest, ReaddirTypeHintsAreReported) {
    make_every_kind(tmp);
    std::map<std::string, EntryType> hints;
    for (const DirEntry& e : list_directory(dir)) hints[e.name] = e.type;
    // Without d_type every hint is UNKNOWN and the checks below would not apply.
    if (hints["file"] == EntryType::UNKNOWN) GTEST_SKIP() << "this file system gives no d_type";
    EXPECT_EQ(hints["file"], EntryType::REG);
    EXPECT_EQ(hints["dir"], EntryType::DIR);
    // readdir does not follow links, so a link's hint is LNK whatever its target is, or whether it
    // has one.
    EXPECT_EQ(hints["link-dir"], EntryType::LNK);
    EXPECT_EQ(hints["dangling"], EntryType::LNK);
    EXPECT_EQ(hints["fifo"], EntryType::OTHER);
    EXPECT_EQ(hints["socket"], EntryType::OTHER);
}

TEST_F(FileSystemTest, EntryThatVanishedIsOtherWhenItsTypeMustBeRead) {
    // With these hints classify has to look at the entry itself; a missing entry must come out as
    // OTHER rather than throw.
    for (EntryType hint : {EntryType::UNKNOWN, EntryType::LNK}) {
        const Classification got = classify(dir, {"gone", hint});
        EXPECT_EQ(got.kind, FileKind::OTHER);
    }
}

TEST_F(FileSystemTest, ClassifyJoinsWithoutADoubleSlash) {
    write_file(tmp / "file", "x");
    ASSERT_EQ(::symlink("file", (tmp / "link").c_str()), 0);
    // A trailing slash on the directory's path must still join with the name into a path that
    // resolves to the file.
    const Classification got = classify(DirRef{dir.fd, tmp.path() + "/"}, {"link", EntryType::LNK});
    EXPECT_EQ(got.kind, FileKind::REGULAR);
    EXPECT_TRUE(got.symlink);
}

TEST_F(FileSystemTest, ExistsFollowsLinks) {
    write_file(tmp / "file", "x");
    std::filesystem::create_directory(tmp / "dir");
    ASSERT_EQ(::symlink("file", (tmp / "link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (tmp / "dangling").c_str()), 0);
    ASSERT_EQ(::symlink("loop", (tmp / "loop").c_str()), 0);
    EXPECT_TRUE(exists(at("file")));
    EXPECT_TRUE(exists(at("dir")));
    EXPECT_TRUE(exists(at("link")));
    // Dangling and looping links count as absent, not as errors.
    EXPECT_FALSE(exists(at("dangling")));
    EXPECT_FALSE(exists(at("loop")));
    EXPECT_FALSE(exists(at("missing")));
    // A path below a regular file fails with ENOTDIR, and that too counts as absent.
    EXPECT_FALSE(exists(at("file/below-a-file")));
}

TEST_F(FileSystemTest, ExistsReportsFailuresOtherThanAbsence) {
    // 300 bytes exceeds a single name's limit, so the error is raised instead of answering false.
    const std::string too_long(300, 'n');
    expect_system_error([&] { exists(at(too_long)); },
                        "stat '" + tmp / too_long + "': File name too long");
}

TEST_F(FileSystemTest, ReadsWholeFilesExactly) {
    // An odd size of 300001 bytes makes the last read a partial one; passing big.size() as the
    // limit checks that a file of exactly the limit is accepted.
    std::string big(300001, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
    // Empty, embedded NUL and 0xFF bytes, and large: each must come back exactly.
    const std::vector<std::string> contents = {"", std::string("a\0b\xFF\n", 5), big};
    for (const std::string& content : contents) {
        write_file(tmp / "file", content);
        EXPECT_EQ(read_file_bounded(at("file"), big.size()), content);
    }
    ASSERT_EQ(::symlink("file", (tmp / "link").c_str()), 0);
    EXPECT_EQ(read_file_bounded(at("link"), big.size()), big);
}

TEST_F(FileSystemTest, ReadsFilesWhoseSizeIsNotKnownInAdvance) {
    // /proc files report a size of 0, so the read has to continue to end of file instead of
    // trusting the stat size.
    const std::string status =
        read_file_bounded(DirRef{AT_FDCWD, ""}.at("/proc/self/status"), 1 << 20);
    EXPECT_NE(status.find("Name:"), std::string::npos);
}

TEST_F(FileSystemTest, ReadFailuresNameThePath) {
    std::filesystem::create_directory(tmp / "dir");
    // stat calls this a regular file, but reading its offset 0 fails, also as root.
    ASSERT_EQ(::symlink("/proc/self/mem", (tmp / "mem").c_str()), 0);
    const std::size_t limit = 1 << 20;
    expect_system_error([&] { read_file_bounded(at("missing"), limit); },
                        "open '" + tmp / "missing" + "': No such file or directory");
    expect_system_error([&] { read_file_bounded(at("dir"), limit); },
                        "read '" + tmp / "dir" + "': Is a directory");
    expect_system_error([&] { read_file_bounded(at("mem"), limit); },
                        "read '" + tmp / "mem" + "': Input/output error");
}

TEST_F(FileSystemTest, OpensARegularFileWithItsStampAndLeavesTheAccessTime) {
    write_file(tmp / "file", "alpha");
    set_mtime(tmp / "file", 1700000000, 5);
    // An access time long past: a read that recorded access would move it.
    const struct timespec times[2] = {{1000, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / "file").c_str(), times, 0), 0);
    // The third field is the name used in messages, so the real path never shows in errors.
    OpenedFile file = open_regular_file({AT_FDCWD, tmp / "file", "shown"});
    EXPECT_EQ(file.stamp.mtime, (FileTime{1700000000, 5}));
    EXPECT_EQ(file.stamp.size, 5);
    // A stamp taken again from the open descriptor must equal the one returned by the open.
    EXPECT_EQ(file_stamp(file.fd.get(), "shown"), file.stamp);
    char buf[8];
    EXPECT_EQ(::read(file.fd.get(), buf, sizeof buf), 5);
    struct stat st;
    ASSERT_EQ(::stat((tmp / "file").c_str(), &st), 0);
    // The access time is older than the modification time, so under relatime a read that recorded
    // access would have moved it; it stays at 1000.
    EXPECT_EQ(st.st_atim.tv_sec, 1000);
}

TEST_F(FileSystemTest, OpeningWhatIsNoRegularFileFailsAsAVanishedFile) {
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/null", (tmp / "dev").c_str()), 0);
    std::filesystem::create_directory(tmp / "dir");
    // A fifo, a link to a device, a directory and a missing name all fail with the same ENOENT
    // message under the shown name, and opening the fifo must not block.
    for (const char* name : {"fifo", "dev", "dir", "missing"})
        expect_system_error(
            [&] {
                open_regular_file({AT_FDCWD, tmp / name, "p"});
            },
            "stat 'p': No such file or directory");
    write_file(tmp / "plain", "x");
    expect_system_error(
        [&] {
            // ENOTDIR is passed through with its own reason, unlike the cases above.
            open_regular_file({AT_FDCWD, tmp / "plain/x", "p"});
        },
        "stat 'p': Not a directory");
}

// A shrinking truncation of a big cached file shows its new size some
// milliseconds before its new time; the wait ends only once the time is set.
TEST_F(FileSystemTest, AwaitingASizeChangeWaitsForTheTimeOfATruncationUnderWay) {
    const std::string path = tmp / "big";
    const FileTime old_time{1000000, 0};
    {
        // 256 blocks of 1 MiB make a 256 MiB file whose truncation takes long enough to be caught
        // partway.
        const std::string block(1 << 20, 'x');
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 256; ++i) out << block;
    }
    set_mtime(path, old_time.sec, old_time.nsec);
    // Opened before the truncation starts, so the stamp read after the wait comes from the same
    // file.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.is_open());
    test::TruncationUnderWay truncation(path);
    const struct stat seen = truncation.wait_for_new_size();
    // True only when the size is already 0 and the time is still the old one, the window that
    // await_size_change has to wait out.
    const bool caught_under_way = seen.st_size == 0 && seen.st_mtim.tv_sec == old_time.sec &&
                                  seen.st_mtim.tv_nsec == old_time.nsec;
    await_size_change(at("big"));
    const FileStamp after = file_stamp(fd.get(), path);
    ASSERT_EQ(truncation.finish(), 0);
    // The skip comes after finish, so the truncation has always ended before the test returns.
    if (!caught_under_way) GTEST_SKIP() << "the truncation ended before its size was seen";
    EXPECT_NE(after.mtime, old_time);
    EXPECT_EQ(after.size, 0);
}

}  // namespace
}  // namespace dorvex
