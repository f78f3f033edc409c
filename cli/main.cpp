#include "cli/main.h"

#include <cstdio>

namespace dorvex {

// Placeholder until the run driver lands.
int main(int, char**) {
    std::fputs("dorvex: the front end is not built yet\n", stderr);
    return 1;
}

}  // namespace dorvex
