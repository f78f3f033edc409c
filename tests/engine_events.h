// Reads what the engine posted on a Context's result queue, as text.
#pragma once

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "core/context.h"

namespace dorvex::test {

// Events as text: "new t/a.txt" for a status, "hit 0 5" for a progress hit.
inline std::vector<std::string> drain(Context& context) {
    std::vector<std::string> out;
    ResultItem item;
    while (context.result_queue().take_for(std::chrono::milliseconds(10), item) == Take::ITEM) {
        if (const auto* s = std::get_if<StatusEvent>(&item)) {
            out.push_back(std::string(status_code(s->stat)) + " " + s->path);
        } else {
            const auto& h = std::get<ProgressHit>(item);
            out.push_back("hit " + std::to_string(h.cfiles) + " " + std::to_string(h.cbytes));
        }
    }
    return out;
}

}  // namespace dorvex::test
