// Writing tavrin files over one snapshot of the assets: the text cut into blocks
// (engine/block_cutting.h), each block a bare stream coded on its own
// (codec/file_format.h has the records). Blocks are coded on up to `threads`
// native threads (the caller's among them) and written in order; none of
// these functions touches Python, so the module calls them without the
// interpreter lock. Every function keeps the snapshot it is given (or that its
// state record holds) to its end.
//
// Errors: std::invalid_argument (ValueError) for a bad argument. Anything else a
// call meets (std::bad_alloc, the exception of an interrupt check) passes
// through unchanged.
//
// interrupt: the caller's check (text/interrupt.h), run on the calling thread
// only while the blocks are coded (engine/parallel.h); what it throws stops
// the call, and the other threads stop at their next poll.
//
// dictionary: when given, the blocks are coded with its assets from its
// primed state instead of with the snapshot, and the header records its
// identifier and says so (codec/file_format.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/file_format.h"
#include "engine/block_cutting.h"
#include "engine/engine_state.h"
#include "text/interrupt.h"

namespace tavrin {

struct Dictionary;  // engine/dictionary.h

// Checks block_size (4 .. MAX_BLOCK_SIZE_LIMIT) and threads (at least 1).
void check_file_options(uint32_t block_size, unsigned threads);

// One member holding the whole text. Never fails for want of a decodable
// payload: a block the coder cannot code is cut again (block_cutting.h).
std::string compress_file_data(const EngineAssets& assets, std::string_view text, uint32_t block_size,
                               unsigned threads, const InterruptCheck& interrupt = {},
                               const Dictionary* dictionary = nullptr);

// Incremental compression of one member: text goes in by pieces, the file's
// bytes come out as blocks fill. Holds at most threads blocks of text.
//
// Its rules, kept by the functions below (callers read none of its fields):
// a call that throws leaves it as it was, so the same call may be made again;
// "started" is true once a call has returned the header; nothing is taken
// once the end record has been returned.
struct MemberCompressor {
    std::shared_ptr<const EngineAssets> assets;
    std::shared_ptr<const Dictionary> dictionary;  // none, or what the blocks are coded with instead of assets
    uint32_t block_size = DEFAULT_BLOCK_SIZE;
    unsigned threads = 1;
    std::string pending;    // text not yet in a block
    bool started = false;   // the header has been returned
    bool finished = false;  // the end record has been returned
    uint64_t content_size = 0;
    Crc32c content_crc;
};

MemberCompressor make_member_compressor(std::shared_ptr<const EngineAssets> assets, uint32_t block_size,
                                        unsigned threads, std::shared_ptr<const Dictionary> dictionary = nullptr);
// The bytes ready so far (the header first, then whole blocks); empty until
// threads blocks are full. Throws std::invalid_argument once finished.
std::string compressor_write(MemberCompressor& state, std::string_view text, const InterruptCheck& interrupt = {});
// The rest of the member: the last blocks and the end record.
std::string compressor_finish(MemberCompressor& state, const InterruptCheck& interrupt = {});

}  // namespace tavrin
