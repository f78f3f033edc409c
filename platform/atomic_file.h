// Creates or replaces a whole file so that an interrupt or a crash at any
// moment leaves either the old file or the new one, never half a file. All
// failures throw SystemError naming the target path; the old file is untouched.
//
// Where the file system allows it, the bytes go to an unnamed file in the
// target's directory (O_TMPFILE), which is flushed to disk, then given a
// temporary name and at once renamed over the target: a process killed while
// writing (SIGKILL, the OOM killer, a power cut) leaves nothing behind.
// Elsewhere the bytes go to a named temporary file from the start. Temporary
// names are ".<name>.tmp-<16 random hex digits>" in the same directory; the
// file is created with mode 0666 less the umask, as a plain create would. A
// regular file it replaces passes on its owner, group and permission bits
// where the process may set them. A symbolic link at the target is replaced
// by the new file, never written through.
//
// A named temporary file is locked (flock, exclusive) from before it has its
// name until it is renamed or removed, so that remove_stale() can tell the
// debris of a process that died from a file another process is writing: the
// lock goes with the process.
//
// Interrupts: a process that ends from a signal handler with _exit skips every
// destructor, so the named temporary files at that moment would stay behind.
// Each one is therefore listed, from before it has its name, in a process-wide
// table that the handler can empty with remove_in_flight(), which only calls
// unlinkat(2) and is async-signal-safe. The table grows as needed, so every
// writer is listed however many write at once. A file of the working
// directory (AT_FDCWD) is resolved against the working directory at the time
// of the signal, so the process must not change it meanwhile.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "platform/dir_ref.h"
#include "platform/file_descriptor.h"

namespace dorvex {

struct InFlightSlot;

class AtomicFile {
  public:
    // Writes `bytes` as the new content of `file`: create, append, commit.
    static void write(const FileRef& file, std::string_view bytes);

    // Unlinks every temporary file in flight; for a signal handler that is
    // about to end the process. Their writers then fail at commit.
    static void remove_in_flight() noexcept;

    // For a signal handler that ends the process: from now on no writer
    // creates or renames a temporary file (it waits for the end instead);
    // creations and renames under way finish, then every temporary file in
    // flight is unlinked. Async-signal-safe, but it must not run on a thread
    // that is writing one of these files: block the signal in such threads.
    static void close_for_exit() noexcept;

    // Whether the names of temporary files of `target_name` (a bare name)
    // include `name`: exactly dorvex's pattern, nothing more or less.
    static bool is_temp_name_of(std::string_view name, std::string_view target_name);

    // Removes the temporary file `file` when it is debris: a regular file
    // that no process holds locked (its writer is gone) and that is still the
    // file under that name. A file being written is never touched. Throws
    // SystemError naming its path when it cannot be examined or removed; true
    // when it was removed.
    static bool remove_stale(const FileRef& file);

    // For tests: whether unnamed files are used where the file system has
    // them (the default), or named temporary files always.
    static void use_unnamed_files(bool use);

    // Creates the temporary file for `file`, whose directory stays open until
    // the file is committed or dropped: the file is created and renamed there
    // even if the directory's path now leads elsewhere. The file's path names
    // it in errors.
    explicit AtomicFile(const FileRef& file);
    // Removes the temporary file unless commit() succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Writes all of `bytes` to the temporary file, after what came before.
    void append(std::string_view bytes);

    // Flushes the temporary file to disk, closes it and renames it over the
    // target. Called once; on failure the temporary file is removed.
    void commit();

    // The temporary file's path (for tests and messages); empty while the
    // file has no name.
    const std::string& temp_path() const { return _temp_path; }
    // Its name in the directory, for work relative to the directory; empty
    // while the file has no name.
    const std::string& temp_name() const { return _temp_name; }
    // A new descriptor that reads the temporary file from its start, named
    // or not (through /proc/self/fd), for checking what was written. Throws
    // SystemError.
    FileDescriptor read_back() const;

  private:
    void _create_named();
    bool _create_unnamed();
    // The temporary name and path for the next try.
    std::pair<std::string, std::string> _new_temp_name() const;
    void _give_name();
    [[noreturn]] void _fail(const char* operation, int err);
    // Removes the temporary file; the error of a removal that failed, else 0.
    int _discard() noexcept;

    std::string _path;
    std::string _temp_path;
    int _dirfd = AT_FDCWD;  // _name and _temp_name are relative to it
    std::string _name;
    std::string _temp_name;
    int _fd = -1;
    InFlightSlot* _slot = nullptr;  // in the in-flight table, or null when not listed
    bool _unnamed = false;          // an O_TMPFILE file; _temp_name is set only to link it
    bool _finished = false;         // committed, or the temporary file is gone
};

}  // namespace dorvex
