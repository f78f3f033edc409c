// A fresh temporary directory opened as a worker opens the directory it
// checks: its entries are reached through the descriptor, and their paths
// only name them in messages.
#pragma once

#include <string>

#include "platform/dir_ref.h"
#include "platform/file_descriptor.h"
#include "platform/file_system.h"
#include "test_util.h"

namespace dorvex::test {

class OpenTempDirTest : public TempDirTest {
  protected:
    // The entry `rel` of the directory: a name, or a relative path below it.
    FileRef at(const std::string& rel) const { return dir.at(rel); }

    // Opened at once, so that threads of a test may share it.
    const FileDescriptor dir_fd{open_directory(tmp.path())};
    const DirRef dir{dir_fd.get(), tmp.path()};
};

}  // namespace dorvex::test
