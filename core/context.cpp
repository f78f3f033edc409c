#include "core/context.h"

#include "platform/error.h"

namespace dorvex {

namespace {

const std::string& checked_index_name(const std::string& name) {
    if (name.empty() || name[0] != '.') throw Error("The index filename must start with a dot!");
    return name;
}

const std::string& checked_ignore_name(const std::string& name) {
    if (name.empty() || name[0] != '.') throw Error("The ignore filename must start with a dot!");
    return name;
}

const std::string& checked_algo(const std::string& algo) {
    if (algo != "md5" && algo != "sha512" && algo != "blake3") throw Error(algo + " is unknown.");
    return algo;
}

}  // namespace

// The checks run in member order: index name, ignore name, queues, algorithm.
Context::Context(const Settings& s)
    : num_workers(s.num_workers),
      force(s.force),
      update(s.update),
      show_ignored_only(s.show_ignored_only),
      hash_algo((checked_index_name(s.index_filename), checked_ignore_name(s.ignore_filename),
                 checked_algo(s.hash_algo))),
      skip_symlinks(s.skip_symlinks),
      index_filename(s.index_filename),
      ignore_filename(s.ignore_filename),
      share_hashing(s.share_hashing),
      _input_queue(std::make_unique<WorkQueue<InputItem>>()),
      _result_queue(std::make_unique<WorkQueue<ResultItem>>()) {}

}  // namespace dorvex
