#include "core/read_ahead.h"

#include <fcntl.h>

#include <algorithm>
#include <utility>

#include "platform/file_system.h"
#include "platform/path.h"

namespace dorvex {

ReadAhead::ReadAhead(int dirfd, std::string dir_path, std::vector<const std::string*> names)
    : _dirfd(dirfd), _dir_path(std::move(dir_path)), _names(std::move(names)) {}

void ReadAhead::before(std::size_t k, bool last_waited_for_disk) {
    // The file about to be read needs no advice: its own read follows now.
    _advised = std::max(_advised, k + 1);
    if (!_cold) _cold = k > 0 && last_waited_for_disk;
    if (!_cold) return;
    const std::size_t end = std::min(_names.size(), k + 1 + WINDOW);
    for (; _advised < end; ++_advised) {
        const std::string& name = *_names[_advised];
        advise_will_need(_dirfd, _dirfd == AT_FDCWD ? join_path(_dir_path, name) : name,
                         ADVICE_BYTES);
    }
}

}  // namespace dorvex
