// A directory still to check, with the ignore rules of its parent (none for a
// root given on the command line).
#pragma once

#include <memory>
#include <string>

namespace dorvex {

class Ignore;

struct InputItem {
    std::string path;
    std::shared_ptr<const Ignore> ignore;
};

}  // namespace dorvex
