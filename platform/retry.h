// A system call that a signal interrupted (EINTR) is made again: the
// interruption says nothing about the file. Not for close, which on Linux has
// let go of the descriptor even when it reports EINTR.
#pragma once

#include <cerrno>
#include <type_traits>

namespace dorvex {

// `call` fails by returning -1, or a null pointer, with errno set.
template <typename Call>
auto retry_on_eintr(const Call& call) {
    for (;;) {
        errno = 0;
        auto result = call();
        bool failed;
        if constexpr (std::is_pointer_v<decltype(result)>)
            failed = result == nullptr;
        else
            failed = result == -1;
        if (!failed || errno != EINTR) return result;
    }
}

}  // namespace dorvex
