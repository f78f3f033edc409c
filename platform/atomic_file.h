// Creates or replaces a whole file so that an interrupt or a crash at any
// moment leaves either the old file or the new one, never half a file. All
// failures throw SystemError naming the target path; the old file is untouched.
//
// The bytes go to a temporary file in the same directory (".<name>.tmp-<random
// hex>", created exclusively with mode 0666 less the umask, as a plain create
// would), which is flushed to disk and then renamed over the target. A regular
// file it replaces passes on its owner, group and permission bits where the
// process may set them. A symbolic link at the target is replaced by the new
// file, never written through.
//
// Interrupts: a process that ends from a signal handler with _exit skips every
// destructor, so the temporary files being written at that moment would stay
// behind. Each one is therefore listed in a fixed, process-wide table that the
// handler can empty with remove_in_flight(), which only calls unlink(2) and is
// async-signal-safe. Relative paths are resolved against the working directory
// at the time of the signal, so the process must not change it meanwhile. When
// more than MAX_IN_FLIGHT files are in flight at once, the extra ones are
// written just as safely but not listed.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace dorvex {

class AtomicFile {
  public:
    static constexpr std::size_t MAX_IN_FLIGHT = 256;

    // Writes `bytes` as the new content of `path`: create, append, commit.
    static void write(const std::string& path, std::string_view bytes);
    // The same for `name` in the open directory `dirfd`; see the constructor.
    static void write(int dirfd, const std::string& name, const std::string& path,
                      std::string_view bytes);

    // Unlinks every temporary file in flight; for a signal handler that is
    // about to end the process. Their writers then fail at commit.
    static void remove_in_flight() noexcept;

    // For a signal handler that ends the process: from now on no writer
    // creates or renames a temporary file (it waits for the end instead);
    // creations and renames under way finish, then every temporary file in
    // flight is unlinked. Async-signal-safe, but it must not run on a thread
    // that is writing one of these files: block the signal in such threads.
    static void close_for_exit() noexcept;

    // Creates the temporary file for `path`.
    explicit AtomicFile(std::string path);
    // Creates the temporary file for `name` in the open directory `dirfd`,
    // which stays open until the file is committed or dropped: the file is
    // created and renamed there even if the directory's path now leads
    // elsewhere. `path` names the file in errors and in the in-flight table.
    AtomicFile(int dirfd, std::string name, std::string path);
    // Removes the temporary file unless commit() succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Writes all of `bytes` to the temporary file, after what came before.
    void append(std::string_view bytes);

    // Flushes the temporary file to disk, closes it and renames it over the
    // target. Called once; on failure the temporary file is removed.
    void commit();

    // The temporary file's path (for tests and messages).
    const std::string& temp_path() const { return _temp_path; }
    // Its name in the directory, for work relative to the directory.
    const std::string& temp_name() const { return _temp_name; }

  private:
    [[noreturn]] void _fail(const char* operation, int err);
    void _discard() noexcept;

    std::string _path;
    std::string _temp_path;
    int _dirfd = AT_FDCWD;  // _name and _temp_name are relative to it
    std::string _name;
    std::string _temp_name;
    int _fd = -1;
    int _slot = -1;          // index in the in-flight table, or -1 when not listed
    bool _finished = false;  // committed, or the temporary file is gone
};

}  // namespace dorvex
