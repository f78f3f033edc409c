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

const std::string& checked_algo(const std::string& algo) {
    if (hash_algo_of(algo) == HashAlgo::NONE) throw Error(algo + " is unknown.");
    return algo;
}

}  // namespace

// The checks run in member order: index name, ignore name, both, queues,
// algorithm.
Context::Context(const Settings& s)
    : num_workers(s.num_workers),
      force(s.force),
      update(s.update),
      show_ignored_only(s.show_ignored_only),
      hash_algo((check_names(s), checked_algo(s.hash_algo))),
      skip_symlinks(s.skip_symlinks),
      index_filename(s.index_filename),
      ignore_filename(s.ignore_filename),
      share_hashing(s.share_hashing),
      _input_queue(std::make_unique<WorkQueue<InputItem>>()),
      _result_queue(std::make_unique<WorkQueue<ResultItem>>()) {}

}  // namespace dorvex
