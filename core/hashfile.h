// Digests of files and texts. hashfile streams a file in BLOCKSIZE blocks,
// reporting each block to a callback; it throws Error for an unknown algorithm
// (before opening anything) and SystemError when the file cannot be read.
// hashfile_settled also tells the state of the file that the digest is of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/block_hook.h"
#include "core/hash_algo.h"
#include "platform/file_system.h"

namespace dorvex {

constexpr std::size_t BLOCKSIZE = 131072;

using HitFn = std::function<void(std::size_t)>;

// "md5", "sha512" or "blake3", compared exactly. Returns lowercase hex.
std::string hashfile(const std::string& path, std::string_view hash_algo, const HitFn& hit);

// A digest and the file's stamp taken just before the read that gave it. The
// digest stays bytes (as many as the algorithm gives): the index keeps it so.
struct FileDigest {
    HashAlgo algo = HashAlgo::NONE;
    unsigned char bytes[MAX_DIGEST_SIZE] = {};
    FileStamp stamp;
    // Whether the start of the read that gave the digest had to come from
    // the disk (or the file system could not tell): the disk is cold there.
    bool waited_for_disk = false;
    // Whether the file's stamp moved during the readings while its time did
    // not: a change under way whose time is still to come (ext4 sets the time
    // of a truncation only once the file's cached pages are dropped).
    bool time_pending = false;
    std::string hex() const;
};

// Reads of one file in all, when it keeps changing while it is read.
constexpr int MAX_READS = 3;

// Hashes the regular file `file` (its path names it in errors, which are
// those of open_regular_file for a file that cannot be opened); it is opened
// before the algorithm's name is checked. When the file's stamp
// moved during a read, it is read again, up to MAX_READS reads in all; the
// result is the last read with the stamp from before it, so a time is only
// ever paired with content the file had at or after that time. `hook`, when
// given, is called after every block digested.
FileDigest hashfile_settled(const FileRef& file, std::string_view hash_algo, const HitFn& hit,
                            BlockHook hook = nullptr);

// Lowercase hex MD5 of the text's bytes.
std::string hashtext(std::string_view text);

}  // namespace dorvex
