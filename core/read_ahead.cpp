#include "core/read_ahead.h"

#include <algorithm>
#include <utility>

#include "platform/file_system.h"

namespace dorvex {

ReadAhead::ReadAhead(const DirRef& dir, std::vector<const std::string*> names)
    : _dirfd(dir.fd), _names(std::move(names)) {}

void ReadAhead::before(std::size_t k, bool last_waited_for_disk) {
    // The file about to be read needs no advice: its own read follows now.
    _advised = std::max(_advised, k + 1);
    if (!_cold) _cold = k > 0 && last_waited_for_disk;
    if (!_cold) return;
    const std::size_t end = std::min(_names.size(), k + 1 + WINDOW);
    for (; _advised < end; ++_advised) {
        advise_will_need(_dirfd, *_names[_advised], ADVICE_BYTES);
    }
}

}  // namespace dorvex
