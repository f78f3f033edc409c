// Reads what the engine posted on a Context's result queue, as text.
#pragma once

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "core/context.h"
#include "core/status.h"

namespace dorvex::test {

// An event as text: "new t/a.txt" for a status, "hit 0 5" for a progress hit.
inline std::string render(const ResultItem& item) {
    if (const auto* s = std::get_if<StatusEvent>(&item))
        return std::string(status_code(s->stat)) + " " + s->path;
    const auto& h = std::get<ProgressHit>(item);
    return "hit " + std::to_string(h.cfiles) + " " + std::to_string(h.cbytes);
}

// The events on the queue, as text, until none comes for 10 ms.
inline std::vector<std::string> drain(
    WorkQueue<ResultItem>& queue, std::chrono::milliseconds wait = std::chrono::milliseconds(10)) {
    std::vector<std::string> out;
    ResultItem item;
    while (queue.take_for(wait, item) == Take::ITEM) out.push_back(render(item));
    return out;
}

// What the engine posted on a Context's result queue, as text.
inline std::vector<std::string> drain(Context& context) {
    return drain(context.result_queue());
}

// The status events among rendered events, in their order: the hits left out.
inline std::vector<std::string> statuses_of(const std::vector<std::string>& events) {
    std::vector<std::string> out;
    for (const std::string& e : events)
        if (e.rfind("hit ", 0) != 0) out.push_back(e);
    return out;
}

}  // namespace dorvex::test
