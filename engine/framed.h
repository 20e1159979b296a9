// Tavrin files over one snapshot of the assets: the text cut into blocks
// (engine/block_cutting.h), each block a bare stream coded on its own
// (codec/frame_format.h has the records).
// Blocks are coded on up to `threads` native threads (the caller's among
// them) and written in order; none of these functions touches Python, so the
// module calls them without the interpreter lock. Every function keeps the
// snapshot it is given (or that its state record holds) to its end.
//
// Errors: std::invalid_argument (ValueError) for a bad argument or damaged
// data, its message starting "tavrin file: " for the latter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/frame_format.h"
#include "engine/block_cutting.h"
#include "engine/engine_state.h"

namespace tavrin {

// Checks block_size (1 .. MAX_BLOCK_SIZE_LIMIT) and threads (at least 1).
void check_frame_options(uint32_t block_size, unsigned threads);

// One member holding the whole text. Never fails for want of a decodable
// payload: a block the coder cannot code is cut again (block_cutting.h).
std::string compress_framed(const EngineAssets& assets, std::string_view text, uint32_t block_size,
                            unsigned threads);

// The texts of all the members in data, joined. Throws when data is not
// whole members, when a member was made with other assets, or when the text
// would exceed max_size (before decoding a block that would pass it).
std::string decompress_framed(std::shared_ptr<const EngineAssets> assets, std::string_view data,
                              std::size_t max_size, unsigned threads);

// decompress_framed in two steps, for a caller that owns the output buffer
// (the module writes into a Python bytes object): the blocks' texts in order,
// checked as decompress_framed checks them, then joined into out.
std::vector<std::string> decompress_framed_blocks(std::shared_ptr<const EngineAssets> assets, std::string_view data,
                                                  std::size_t max_size, unsigned threads);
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
struct FrameCompressor {
    std::shared_ptr<const EngineAssets> assets;
    uint32_t block_size = DEFAULT_BLOCK_SIZE;
    unsigned threads = 1;
    std::string pending;    // text not yet in a block
    bool started = false;   // the header has been returned
    bool finished = false;  // the end record has been returned
    uint64_t content_size = 0;
    Crc32c content_crc;
};

FrameCompressor make_frame_compressor(std::shared_ptr<const EngineAssets> assets, uint32_t block_size,
                                      unsigned threads);
// The bytes ready so far (the header first, then whole blocks); empty until
// threads blocks are full. Throws std::invalid_argument once finished.
std::string compressor_write(FrameCompressor& state, std::string_view text, const InterruptCheck& interrupt = {});
// The rest of the member: the last blocks and the end record.
std::string compressor_finish(FrameCompressor& state, const InterruptCheck& interrupt = {});

// Incremental decompression of one member, with the output bounded per call.
struct FrameDecompressor {
    std::shared_ptr<const EngineAssets> assets;
    unsigned threads = 1;
    std::string input;         // bytes received and not yet consumed, from input_start
    std::size_t input_start = 0;
    std::optional<FrameHeader> header;
    uint64_t blocks = 0;       // blocks decoded so far
    uint64_t content_size = 0;
    Crc32c content_crc;
    bool eof = false;          // the end record has been read and checked
    std::string output;        // decoded text not yet returned, from output_start
    std::size_t output_start = 0;
    std::string error;         // the message of a failed call, repeated by every later one
};

FrameDecompressor make_frame_decompressor(std::shared_ptr<const EngineAssets> assets, unsigned threads);
// Takes data and returns up to max_size bytes of text: what earlier calls
// left over first, then blocks decoded from the input (decoding stops once
// max_size bytes are ready). The caller must not call it after eof.
std::string decompressor_read(FrameDecompressor& state, std::string_view data, std::size_t max_size,
                              const InterruptCheck& interrupt = {});
// Whether more text can come only from more input.
bool decompressor_needs_input(const FrameDecompressor& state);
// After eof: the bytes that followed the member.
std::string_view decompressor_unused(const FrameDecompressor& state);

}  // namespace tavrin
