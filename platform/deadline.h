// A point in time a fixed span from now, on the monotonic clock. Safe in a
// signal handler: it only calls clock_gettime and allocates nothing.
#pragma once

#include <time.h>

#include <cstdint>

namespace dorvex {

class Deadline {
  public:
    explicit Deadline(std::int64_t nanoseconds) noexcept : _at(now() + nanoseconds) {}

    bool passed() const noexcept { return now() >= _at; }

  private:
    static std::int64_t now() noexcept {
        struct timespec t;
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    }

    std::int64_t _at;
};

}  // namespace dorvex
