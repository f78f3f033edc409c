#include "core/context.h"

#include <limits.h>

#include <string>

#include "core/hash_algo.h"
#include "platform/error.h"

namespace dorvex {

namespace {

// Both names are joined to every directory's path: anything but one plain
// entry name would reach another file ("./config.json", "./../x") or none.
void check_name(const std::string& name, const std::string& what) {
    if (name.empty() || name[0] != '.') throw Error("The " + what + " must start with a dot!");
    if (name.find_first_of(std::string("/\0", 2)) != std::string::npos)
        throw Error("The " + what + " must not contain '/' or NUL!");
    if (name == "." || name == "..") throw Error("The " + what + " must not be '.' or '..'!");
    if (name.size() > NAME_MAX)
        throw Error("The " + what + " is longer than " + std::to_string(NAME_MAX) + " bytes!");
}

void check_names(const Settings& s) {
    check_name(s.index_filename, "index filename");
    check_name(s.ignore_filename, "ignore filename");
    // One file cannot be both: the index would be read as ignore rules.
    if (s.index_filename == s.ignore_filename)
        throw Error("The index and ignore filenames must differ!");
}

// The checks run in this order: index name, ignore name, both, algorithm.
const Settings& checked(const Settings& s) {
    check_names(s);
    if (hash_algo_of(s.hash_algo) == HashAlgo::NONE) throw Error(s.hash_algo + " is unknown.");
    return s;
}

}  // namespace

Context::Context(const Settings& s)
    : settings(checked(s)),
      _input_queue(std::make_unique<WorkQueue<InputItem>>()),
      _result_queue(std::make_unique<WorkQueue<ResultItem>>()) {}

}  // namespace dorvex
