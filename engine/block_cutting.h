// Where tavrin's writer cuts a text into blocks. A reader needs none of this:
// any cut is legal as long as no block passes the member's maximum block size
// (doc/file_format.md describes the rule these functions keep).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "codec/ans_coder.h"
#include "codec/file_format.h"

namespace tavrin {

// Where the first block of text ends when text is longer than block_size:
// just after the last whitespace byte of the first block_size bytes, if one
// lies in the second half of them; otherwise at block_size, moved back to the
// start of a UTF-8 sequence that would straddle the cut. Bytes that are not
// UTF-8 may be cut anywhere else, but a valid sequence is never cut.
std::size_t first_block_end(std::string_view text, std::size_t block_size);

// The ends of the blocks that text is cut into; with final, the last block
// ends at text's end, otherwise text left over (at most block_size bytes)
// waits for more.
std::vector<std::size_t> block_ends(std::string_view text, uint32_t block_size, bool final);

// The block size at which a block that the coder could not code is cut again.
// The coder searches for a decodable payload only up to MAX_SEARCHED_WORDS
// (codec/ans_coder.h), which blocks of legal sizes can pass (random bytes
// from about 28 MiB, base64 from about 32 MiB); a block of this size cannot,
// since no stream is much over 1.3 times its text (codec/file_format.h).
// Blocks are cut again only after their coding failed, so every file written
// before this rule existed is still written byte for byte the same.
inline constexpr uint32_t RECUT_BLOCK_SIZE = uint32_t{1} << 24;  // 16 MiB
static_assert((uint64_t{RECUT_BLOCK_SIZE} * 13 / 10 + 1024) / 4 < MAX_SEARCHED_WORDS,
              "a recut block must always be within the coder's search");
static_assert(RECUT_BLOCK_SIZE <= MAX_BLOCK_SIZE_LIMIT);

}  // namespace tavrin
