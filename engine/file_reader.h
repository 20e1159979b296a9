// Reading tavrin files over one snapshot of the assets: one walk over members
// and their blocks serves the one-shot call, the incremental decompressor of
// one member (tavrin.Decompressor) and the reader of a whole file that the
// file objects and the command line use. Blocks are decoded on up to
// `threads` native threads; none of these functions touches Python, so the
// module calls them without the interpreter lock.
//
// Errors: std::invalid_argument (ValueError) for a bad argument or damaged
// data, its message starting "tavrin file: " for the latter, and TruncatedFile
// (codec/file_format.h) where the input is known to have ended inside a
// member. Anything else a call meets (std::bad_alloc, the exception of an
// interrupt check) passes through unchanged.
//
// interrupt: the caller's check (text/interrupt.h), run on the calling thread
// only while it decodes or waits for blocks (engine/parallel.h).
//
// dictionary: none, or the one to read members made with a dictionary. A
// member made with one is decoded with its assets from its primed state, and
// refused, before any of its blocks is decoded, unless the dictionary given
// has the identifier its header records; a member made without one is
// decoded with the snapshot whether a dictionary is given or not, so that a
// file joining both kinds reads whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <semaphore>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "codec/file_format.h"
#include "engine/engine_state.h"
#include "engine/parallel.h"
#include "text/interrupt.h"

namespace tavrin {

struct Dictionary;  // engine/dictionary.h

// The texts of all the members in data, joined. Throws when data is not
// whole members, when a member was made with other assets, or when the text
// would exceed max_size (before decoding a block that would pass it). No
// bytes at all hold the empty text.
std::string decompress_file_data(std::shared_ptr<const EngineAssets> assets, std::string_view data,
                                 std::size_t max_size, unsigned threads, const InterruptCheck& interrupt = {},
                                 const Dictionary* dictionary = nullptr);

// decompress_file_data in two steps, for a caller that owns the output buffer
// (the module writes into a Python bytes object): the blocks' texts in order,
// checked as decompress_file_data checks them, then joined into out.
std::vector<std::string> decompress_file_blocks(std::shared_ptr<const EngineAssets> assets, std::string_view data,
                                                std::size_t max_size, unsigned threads,
                                                const InterruptCheck& interrupt = {},
                                                const Dictionary* dictionary = nullptr);
std::size_t joined_size(const std::vector<std::string>& blocks);
// Copies the blocks in order into out, which must be joined_size(blocks)
// bytes, on up to threads threads; empties each block once copied.
void join_blocks(std::vector<std::string>& blocks, std::span<char> out, unsigned threads);

// How far the reading of one member has come: what a call commits only when
// it succeeds.
struct MemberProgress {
    std::optional<MemberHeader> header;
    uint64_t blocks = 0;  // blocks decoded and checked
    uint64_t content_size = 0;
    Crc32c content_crc;
    bool ended = false;  // the end record has been read and checked
};

// How far the reading of the input has come, across members.
struct FileProgress {
    MemberProgress member;     // the member being read (or the last one, once ended)
    uint64_t members = 0;      // members whose header has been read
    uint64_t text_before = 0;  // the text of the members before `member`
};

// A block whose record and stream are whole in the input, not yet decoded.
struct PendingBlock {
    BlockRecord record;
    std::string_view stream;
};

// A batch of blocks decoded ahead, on threads of its own, while the caller
// takes the text of the blocks before them: the blocks of the unread input
// that follow the batches already decoding ahead, numbered on from theirs
// (every call that commits blocks first commits these, oldest first). Only on
// several threads.
struct DecodeAhead {
    std::string input;                 // the blocks' records and streams, copied: the state's input moves as it grows
    std::vector<PendingBlock> blocks;  // streams pointing into input
    uint64_t first = 0;                // the number of the first block in its member
    std::future<std::vector<std::string>> texts;
    std::jthread worker;  // declared last: asked to stop and joined before the rest goes
};

// How many batches a decompressor decodes ahead at most.
inline constexpr std::size_t AHEAD_BATCHES = 2;

// The blocks that may decode at once across the batches decoding ahead: one
// per thread, so that the threads of the next batch start as those of the
// one before run out of blocks, and never compete with them for the cores.
using DecodeSlots = std::counting_semaphore<MAX_THREADS>;

// Incremental decompression with the output bounded per call, of one member
// (tavrin.Decompressor: it stops at the member's end and reports the bytes
// after it) or of a whole file (members one after another, until the caller
// says the input has ended). The decoder gathers a block per thread before
// it decodes them together (or fewer, once the end record begins), so that
// threads work together whatever the size of the pieces it is fed; on several
// threads it decodes the next two such batches ahead while the caller takes
// the text of the last one, a block per thread at a time across the two, so
// that a thread done with one batch goes on with the next instead of waiting
// for the batch's longest block. It holds at most about five batches of input
// (three, and copies of the two decoding ahead) and three of text.
//
// Its rules, kept by the functions below (callers read none of its fields):
// damage is final, and every later call repeats its message; any other
// failure (memory, an interrupt) leaves the text still to come as it was, so
// the same call may be made again; nothing is taken after the end, which
// comes only once all the text has been returned.
struct FileDecompressor {
    std::shared_ptr<const EngineAssets> assets;
    std::shared_ptr<const Dictionary> dictionary;  // none, or the one given
    unsigned threads = 1;
    bool whole_file = false;  // go on past a member's end
    FileProgress progress;
    std::string input;  // bytes received and not yet consumed, from input_start
    std::size_t input_start = 0;
    bool input_ended = false;         // whole_file: the caller said no more input comes
    std::vector<std::string> output;  // decoded blocks not yet returned, the first from output_start
    std::size_t output_start = 0;
    uint64_t returned = 0;  // the text returned so far, across members
    std::exception_ptr damage;  // the damage found (or the cut), once found: every later call throws it
    std::shared_ptr<DecodeSlots> slots;              // on several threads: one permit per thread
    std::deque<std::unique_ptr<DecodeAhead>> ahead;  // oldest first, at most AHEAD_BATCHES
};

// The decompressor of one member.
FileDecompressor make_member_decompressor(std::shared_ptr<const EngineAssets> assets, unsigned threads,
                                          std::shared_ptr<const Dictionary> dictionary = nullptr);
// The reader of a whole file: any number of members, each one starting right
// after the one before; no input at all holds the empty text.
FileDecompressor make_file_decompressor(std::shared_ptr<const EngineAssets> assets, unsigned threads,
                                        std::shared_ptr<const Dictionary> dictionary = nullptr);

// Takes data and returns up to max_size bytes of text: what earlier calls
// left over first, then blocks decoded from the input (decoding stops once
// max_size bytes are ready). input_ends (whole file only): data is the last
// of the input; once the text is all returned, a file that stops part way
// through a member throws. Throws std::invalid_argument after the end.
std::string decompressor_read(FileDecompressor& state, std::string_view data, std::size_t max_size,
                              const InterruptCheck& interrupt = {}, bool input_ends = false);
// One member: whether its end record has been read and checked, and all its
// text returned. A whole file: whether the input has ended and all the text
// of its members has been returned.
bool decompressor_eof(const FileDecompressor& state);
// Whether more text can come only from more input: false when
// decompressor_read(state, {}, n) would return text, reach the end, or
// report damage.
bool decompressor_needs_input(const FileDecompressor& state);
// Whether more input now would let the decoder start on blocks ahead (or is
// needed): on several threads, true until the input holds the batch after
// the ones being decoded ahead. A reader that feeds input while this holds
// keeps the threads busy while it consumes text; the input held stays
// bounded.
bool decompressor_wants_input(const FileDecompressor& state);
// One member, after eof: the bytes that followed it.
std::string_view decompressor_unused(const FileDecompressor& state);
// The bytes of text the calls that succeeded have returned, in all: where a
// reader is in the text, whatever a caller did with that text.
uint64_t decompressor_position(const FileDecompressor& state);

}  // namespace tavrin
