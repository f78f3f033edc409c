// One record on the result queue: a status event or a progress hit. The end
// marker is carried by the queue itself and is never a ResultItem.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "core/status.h"

namespace dorvex {

struct StatusEvent {  // kind 0
    Status stat;
    std::string path;
};

struct ProgressHit {  // kind 1
    std::uint64_t cfiles = 0;
    std::uint64_t cbytes = 0;
};

using ResultItem = std::variant<StatusEvent, ProgressHit>;

}  // namespace dorvex
