// The index file of a directory: reading its three layouts with the integrity
// check, and the exact bytes of the current layout. Reading throws Error
// naming the file and the fault, SystemError when it cannot be read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/index_map.h"
#include "platform/dir_ref.h"

namespace dorvex {

// The "v" member of the layout that is written.
constexpr std::int64_t VERSION = 2;

enum class IndexLayout {
    FIRST,    // "data": a JSON text holding an array of {"name","mod","md5"}
    CURRENT,  // "idx" and "idx_hash"; entries perhaps in the older "md5" form
    NONE,     // neither: no entries, nothing to verify
};

struct IndexFile {
    IndexLayout layout = IndexLayout::NONE;
    // In file order. A key that no file name maps to (see wtf8_to_name) can
    // never match a listed file and is left out.
    IndexMap entries;
    // Whether "idx_hash" matched; only the current layout can fail it, and
    // its entries are read all the same.
    bool intact = true;

    // Reads an index from its bytes; `path` serves the error messages. Of
    // a repeated top-level member the last counts. Fails on: not strict
    // UTF-8, a byte-order mark, not exactly one JSON value, a top-level value
    // or an "idx" that is not an object, a first layout whose "data" is not
    // text holding an array of objects that each have "name" (text), "mod"
    // and "md5".
    static IndexFile parse(std::string_view bytes, const std::string& path);

    // Index files of huge directories reach hundreds of megabytes and more;
    // this limit only stops an endless device planted as the index. A
    // regular file, as the program writes it, is read whatever its size.
    static constexpr std::size_t MAX_SIZE = std::size_t{1} << 30;

    // Reads the file `at` in pieces, as parse would read its whole text;
    // the file is read as BoundedFile reads it (a FIFO or a device does not
    // hang, more than `max_size` bytes of one are an error).
    static IndexFile read(const FileRef& at, std::size_t max_size = MAX_SIZE);

    // The whole current-layout document, byte for byte:
    // {"v":2,"idx":{NAME:{"mod":…,"a":…,"h":…},…},"idx_hash":"<MD5 of the idx text>"}
    static std::string serialize(const IndexMap& entries);

    // Replaces the file `at` atomically (see AtomicFile) with the same
    // bytes, written in pieces rather than made whole first: the index of a
    // million files is over a hundred megabytes. Throws SystemError.
    static void write(const FileRef& at, const IndexMap& entries);
};

}  // namespace dorvex
