// Where tavrin's writer cuts a text into blocks. A reader needs none of this:
// any cut is legal as long as no block passes the member's maximum block size
// (doc/file_format.md describes the rule these functions keep).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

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

}  // namespace tavrin
