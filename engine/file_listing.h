// What a tavrin file's records say, read without decoding a block: for
// listing files (the command line's -l). Reads the records through the
// caller's functions and skips each block's stream, so that a file on disk is
// listed by seeking; checks every record as a reader would, but not the
// streams nor the content checksums, which only decoding can check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavrin {

struct RecordSource {
    // Up to n bytes, fewer only at the end of the input.
    std::function<std::string(std::size_t n)> read;
    // Skips up to n bytes; returns how many, fewer only at the end.
    std::function<uint64_t(uint64_t n)> skip;
};

struct FileListing {
    uint64_t members = 0;
    uint64_t blocks = 0;
    uint64_t content_size = 0;        // of all the members' text
    // Each once, in order of appearance: the asset identifiers of the members
    // made without a dictionary, and the dictionary identifiers of those made
    // with one.
    std::vector<uint64_t> asset_ids;
    std::vector<uint64_t> dictionary_ids;
};

// Walks the records of the file that source reads to its end. Throws
// std::invalid_argument ("tavrin file: ...") where a reader of the file would
// find it damaged in its records; no bytes at all are a file with no member.
FileListing list_file(const RecordSource& source);

}  // namespace tavrin
