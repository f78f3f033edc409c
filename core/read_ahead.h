// Keeps a cold disk busy while a directory is hashed: before the k-th file of
// the list is read, the next WINDOW files are advised in (their first
// ADVICE_BYTES each, so at most WINDOW * ADVICE_BYTES ahead), and the device
// has their requests queued while file k is digested. It starts once a file
// of the directory had to wait for the disk: where the files are in memory it
// costs nothing. Advice only: nothing here fails, and a file that cannot be
// opened is reported when it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dir_ref.h"

namespace dorvex {

class ReadAhead {
  public:
    static constexpr std::size_t WINDOW = 8;
    static constexpr std::int64_t ADVICE_BYTES = 1 << 20;

    // `names` are entries of the open directory `dir`, in the order they will
    // be read; the texts are the caller's and must outlive this object.
    ReadAhead(const DirRef& dir, std::vector<const std::string*> names);

    // Called before the k-th name is read, with whether the read of the one
    // before it waited for the disk (false for the first); k grows from call
    // to call.
    void before(std::size_t k, bool last_waited_for_disk);

  private:
    int _dirfd;
    std::vector<const std::string*> _names;
    std::size_t _advised = 0;  // names [0, _advised) are advised or being read
    bool _cold = false;
};

}  // namespace dorvex
