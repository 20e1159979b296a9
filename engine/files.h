// Tavrin files over one snapshot of the assets: the text cut into blocks
// (engine/block_cutting.h), each block a bare stream coded on its own
// (codec/file_format.h has the records). Blocks are coded on up to `threads`
// native threads (the caller's among them) and written in order; none of
// these functions touches Python, so the module calls them without the
// interpreter lock. Every function keeps the snapshot it is given (or that its
// state record holds) to its end.
//
// Errors: std::invalid_argument (ValueError) for a bad argument or damaged
// data, its message starting "tavrin file: " for the latter. Anything else a
// call meets (std::bad_alloc, the exception of an interrupt check) passes
// through unchanged.
//
// interrupt: the caller's check (text/interrupt.h), run on the calling thread
// only while the blocks are coded (engine/parallel.h); what it throws stops
// the call, and the other threads stop at their next poll.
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

// Checks block_size (4 .. MAX_BLOCK_SIZE_LIMIT) and threads (at least 1).
void check_file_options(uint32_t block_size, unsigned threads);

// One member holding the whole text. Never fails for want of a decodable
// payload: a block the coder cannot code is cut again (block_cutting.h).
std::string compress_file_data(const EngineAssets& assets, std::string_view text, uint32_t block_size,
                            unsigned threads, const InterruptCheck& interrupt = {});

// The texts of all the members in data, joined. Throws when data is not
// whole members, when a member was made with other assets, or when the text
// would exceed max_size (before decoding a block that would pass it).
std::string decompress_file_data(std::shared_ptr<const EngineAssets> assets, std::string_view data,
                              std::size_t max_size, unsigned threads, const InterruptCheck& interrupt = {});

// decompress_file_data in two steps, for a caller that owns the output buffer
// (the module writes into a Python bytes object): the blocks' texts in order,
// checked as decompress_file_data checks them, then joined into out.
std::vector<std::string> decompress_file_blocks(std::shared_ptr<const EngineAssets> assets, std::string_view data,
                                                  std::size_t max_size, unsigned threads,
                                                  const InterruptCheck& interrupt = {});
std::size_t joined_size(const std::vector<std::string>& blocks);
// Copies the blocks in order into out, which must be joined_size(blocks)
// bytes, on up to threads threads; empties each block once copied.
void join_blocks(std::vector<std::string>& blocks, std::span<char> out, unsigned threads);

// Incremental compression of one member: text goes in by pieces, the file's
// bytes come out as blocks fill. Holds at most threads blocks of text.
//
// Its rules, kept by the functions below (callers read none of its fields):
// a call that throws leaves it as it was, so the same call may be made again;
// "started" is true once a call has returned the header; nothing is taken
// once the end record has been returned.
struct MemberCompressor {
    std::shared_ptr<const EngineAssets> assets;
    uint32_t block_size = DEFAULT_BLOCK_SIZE;
    unsigned threads = 1;
    std::string pending;    // text not yet in a block
    bool started = false;   // the header has been returned
    bool finished = false;  // the end record has been returned
    uint64_t content_size = 0;
    Crc32c content_crc;
};

MemberCompressor make_member_compressor(std::shared_ptr<const EngineAssets> assets, uint32_t block_size,
                                      unsigned threads);
// The bytes ready so far (the header first, then whole blocks); empty until
// threads blocks are full. Throws std::invalid_argument once finished.
std::string compressor_write(MemberCompressor& state, std::string_view text, const InterruptCheck& interrupt = {});
// The rest of the member: the last blocks and the end record.
std::string compressor_finish(MemberCompressor& state, const InterruptCheck& interrupt = {});

// How far the reading of one member has come: what a call commits only when
// it succeeds.
struct MemberProgress {
    std::optional<MemberHeader> header;
    uint64_t blocks = 0;  // blocks decoded and checked
    uint64_t content_size = 0;
    Crc32c content_crc;
    bool ended = false;  // the end record has been read and checked
};

// Incremental decompression of one member, with the output bounded per call.
// The decoder gathers a whole block per thread before it decodes them
// together (or fewer, once the end record begins), so that threads work
// together whatever the size of the pieces it is fed; it holds at most about
// threads blocks of input and of text.
//
// Its rules, kept by the functions below (callers read none of its fields):
// damage is final, and every later call repeats its message; any other
// failure (memory, an interrupt) leaves it as it was, so the same call may be
// made again; nothing is taken after the end of the member, which comes only
// once all its text has been returned.
struct MemberDecompressor {
    std::shared_ptr<const EngineAssets> assets;
    unsigned threads = 1;
    MemberProgress progress;
    std::string input;  // bytes received and not yet consumed, from input_start
    std::size_t input_start = 0;
    std::vector<std::string> output;  // decoded blocks not yet returned, the first from output_start
    std::size_t output_start = 0;
    std::string damage;  // the message of the damage found, once found
};

MemberDecompressor make_member_decompressor(std::shared_ptr<const EngineAssets> assets, unsigned threads);
// Takes data and returns up to max_size bytes of text: what earlier calls
// left over first, then blocks decoded from the input (decoding stops once
// max_size bytes are ready). Throws std::invalid_argument after the end.
std::string decompressor_read(MemberDecompressor& state, std::string_view data, std::size_t max_size,
                              const InterruptCheck& interrupt = {});
// Whether the member's end record has been read and checked (and all its
// text returned).
bool decompressor_eof(const MemberDecompressor& state);
// Whether more text can come only from more input: false when
// decompressor_read(state, {}, n) would return text, reach the end, or
// report damage.
bool decompressor_needs_input(const MemberDecompressor& state);
// After eof: the bytes that followed the member.
std::string_view decompressor_unused(const MemberDecompressor& state);

}  // namespace tavrin
