#include "engine/files.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "codec/ans_coder.h"
#include "codec/decoder.h"
#include "engine/parallel.h"

namespace tavrin {
namespace {

// The checksum of a member's content: CRC-32C of its block checksums in order.
void add_block_checksum(Crc32c& content_crc, uint32_t text_crc) {
    for (int shift = 0; shift < 32; shift += 8) content_crc.process_byte(static_cast<unsigned char>(text_crc >> shift));
}

// Runs work(i, check) for i in [0, count) on threads (engine/parallel.h) and
// rethrows the lowest-numbered failure; work passes check to the coder.
template <typename Work>
void run_blocks(std::size_t count, unsigned threads, const InterruptCheck& interrupt, const Work& work) {
    const std::optional<ItemFailure> failure = run_parallel(count, threads, interrupt, work);
    if (failure) std::rethrow_exception(failure->error);
}

// The records and streams one block of text became (more than one block when
// it was cut again), and their texts' checksums in order.
struct CodedBlock {
    std::string bytes;
    std::vector<uint32_t> checksums;
};

// Codes block into coded. A block the coder finds no decodable payload for is
// cut again into pieces the coder always handles, so that no legal block size
// fails; a block that codes whole is written exactly as it always was.
void code_block(const EngineAssets& assets, std::string_view block, uint32_t block_size,
                const InterruptCheck& interrupt, CodedBlock& coded) {
    std::string stream;
    try {
        stream = compress_text(assets, block, interrupt);
    } catch (const NoDecodablePayload&) {
        // Pieces have at least 4 bytes; a block this small never gets here.
        if (block.size() < 8) throw;
        const auto piece = static_cast<uint32_t>(std::min<std::size_t>(RECUT_BLOCK_SIZE, block.size() / 2));
        std::size_t start = 0;
        for (const std::size_t end : block_ends(block, piece, true)) {
            code_block(assets, block.substr(start, end - start), block_size, interrupt, coded);
            start = end;
        }
        return;
    }
    // A bare stream stays far below the bound (file_format.h); were one ever
    // to pass it, no reader would take the file.
    if (stream.size() > max_compressed_size(block_size)) {
        throw std::runtime_error("tavrin file: a block's stream exceeds the format's bound");
    }
    const uint32_t checksum = crc32c(block);
    coded.bytes += write_block_record(
        BlockRecord{static_cast<uint32_t>(block.size()), static_cast<uint32_t>(stream.size()), checksum, 0, 0});
    coded.bytes += stream;
    coded.checksums.push_back(checksum);
}

// Compresses the blocks of text that ends delimits, from start, into their
// records and streams, in order; once all are coded, adds their checksums to
// content_crc.
std::string compress_blocks(const EngineAssets& assets, std::string_view text, const std::vector<std::size_t>& ends,
                            uint32_t block_size, unsigned threads, Crc32c& content_crc,
                            const InterruptCheck& interrupt) {
    std::vector<CodedBlock> coded(ends.size());
    run_blocks(ends.size(), threads, interrupt, [&](std::size_t i, const InterruptCheck& check) {
        const std::size_t begin = i == 0 ? 0 : ends[i - 1];
        code_block(assets, text.substr(begin, ends[i] - begin), block_size, check, coded[i]);
    });
    std::size_t total = 0;
    for (const CodedBlock& block : coded) total += block.bytes.size();
    std::string out;
    out.reserve(total);
    for (const CodedBlock& block : coded) out += block.bytes;
    for (const CodedBlock& block : coded) {
        for (const uint32_t checksum : block.checksums) add_block_checksum(content_crc, checksum);
    }
    return out;
}

std::string member_header(const EngineAssets& assets, uint32_t block_size) {
    return write_member_header(MemberHeader{block_size, assets.id});
}

// Reading a member: each step reads from `in`, the input not yet consumed,
// and returns the bytes it consumed (0 when in does not hold its unit whole).

// The header, checked against the assets.
std::size_t read_header(MemberProgress& progress, const EngineAssets& assets, std::string_view in) {
    require_file(starts_like_member(in), "not a tavrin file (no magic number)");
    if (in.size() < MEMBER_HEADER_SIZE) return 0;
    const MemberHeader header = read_member_header(in);
    require_file(header.asset_id == assets.id, "made with other assets (the file's " +
                                                    asset_id_hex(header.asset_id) + ", in use " +
                                                    asset_id_hex(assets.id) + ")");
    progress.header = header;
    return MEMBER_HEADER_SIZE;
}

// A block whose record and stream are in the input, not yet decoded.
struct PendingBlock {
    BlockRecord record;
    std::string_view stream;
};

// The whole blocks at the start of the input that one step decodes together.
struct GatheredBlocks {
    std::vector<PendingBlock> blocks;
    std::size_t text = 0;    // the size of their text
    std::size_t bytes = 0;   // of the input they take
    bool at_end = false;     // the end record follows them (its first bytes at least)
};

// How many whole blocks a read gathers before it decodes them together: on
// several threads, two per thread, so that a thread done with a short block
// takes another instead of waiting for the longest one of the batch (blocks
// of one text can take twice as long as each other to decode); the memory
// held stays a few blocks per thread.
std::size_t blocks_per_batch(unsigned threads) { return threads > 1 ? 2 * std::size_t{threads} : 1; }

// Whole blocks from in: a batch (blocks_per_batch), and more while their text
// with the `ready` bytes already waiting falls short of wanted. Each block's size is
// checked, with `before` bytes of earlier text, against limit before the
// block is taken.
GatheredBlocks gather_blocks(const MemberProgress& progress, std::string_view in, unsigned threads,
                             std::size_t ready, std::size_t wanted, std::size_t before, std::size_t limit) {
    GatheredBlocks gathered;
    while (gathered.blocks.size() < blocks_per_batch(threads) || ready + gathered.text < wanted) {
        const std::string_view rest = in.substr(gathered.bytes);
        if (rest.size() < 4) break;
        if (record_size(rest) == END_RECORD_SIZE) {
            gathered.at_end = true;
            break;
        }
        if (rest.size() < BLOCK_RECORD_SIZE) break;
        const BlockRecord record =
            read_block_record(rest, *progress.header, progress.blocks + gathered.blocks.size() + 1);
        const std::size_t record_end = BLOCK_RECORD_SIZE + record.compressed_size;
        if (rest.size() < record_end) break;
        require_file(before + progress.content_size + gathered.text + record.original_size <= limit,
                      "the text exceeds max_length " + std::to_string(limit));
        gathered.blocks.push_back({record, rest.substr(BLOCK_RECORD_SIZE, record.compressed_size)});
        gathered.text += record.original_size;
        gathered.bytes += record_end;
    }
    return gathered;
}

// Whether the gathered blocks are decoded now or wait for more: a batch
// waits until it is whole, unless no more blocks will come.
bool decode_now(const GatheredBlocks& gathered, unsigned threads, bool final) {
    return !gathered.blocks.empty() &&
           (gathered.blocks.size() >= blocks_per_batch(threads) || gathered.at_end || final);
}

// The texts of blocks (numbered from first), decoded on threads and each
// checked against its record. The codec's errors (std::invalid_argument,
// std::runtime_error) mean the stream is damaged; anything else, such as
// std::bad_alloc or an interrupt, passes through as it is.
std::vector<std::string> decode_blocks(const EngineAssets& assets, std::span<const PendingBlock> blocks,
                                       uint64_t first, unsigned threads, const InterruptCheck& interrupt) {
    std::vector<std::string> texts(blocks.size());
    const Vocabulary& vocab = *assets.vocab;
    run_blocks(blocks.size(), threads, interrupt, [&](std::size_t i, const InterruptCheck& check) {
        const std::string name = "block " + std::to_string(first + i);
        const BlockRecord& record = blocks[i].record;
        try {
            texts[i] = decode_text(blocks[i].stream, *vocab.id_to_token, vocab.token_to_id, *assets.router,
                                   vocab.expert_count, vocab.expert_capacity, record.original_size, check);
        } catch (const std::invalid_argument& error) {
            require_file(false, name + " does not decode (" + error.what() + ")");
        } catch (const std::runtime_error& error) {
            require_file(false, name + " does not decode (" + error.what() + ")");
        }
        require_file(texts[i].size() == record.original_size,
                      name + " decodes to " + std::to_string(texts[i].size()) + " bytes, not " +
                          std::to_string(record.original_size));
        require_file(crc32c(texts[i]) == record.text_crc, name + " checksum mismatch");
    });
    return texts;
}

// The end record, checked against the blocks read.
std::size_t check_end_record(MemberProgress& progress, std::string_view in) {
    if (in.size() < END_RECORD_SIZE) return 0;
    const BlockRecord end = read_block_record(in, *progress.header, 0);
    require_file(end.content_size == progress.content_size,
                  "content size mismatch (the end record says " + std::to_string(end.content_size) +
                      ", the blocks hold " + std::to_string(progress.content_size) + ")");
    require_file(end.content_crc == progress.content_crc.checksum(), "content checksum mismatch");
    progress.ended = true;
    return END_RECORD_SIZE;
}

// What reading a member needs besides its progress.
struct ReadGoal {
    std::size_t ready = 0;      // text already waiting for the caller
    std::size_t wanted = 0;     // text the caller asks for
    bool final = false;         // the input holds all there will be
    std::size_t before = 0;     // text of earlier members
    std::size_t limit = SIZE_MAX;  // the most text all members may hold
};

// Reads from in until goal.wanted bytes of text are waiting (goal.ready, then
// the blocks appended to decoded), the member ends, or in holds nothing more
// to act on. Returns the bytes of in consumed.
std::size_t advance(MemberProgress& progress, const EngineAssets& assets, unsigned threads, std::string_view in,
                    ReadGoal goal, std::vector<std::string>& decoded, const InterruptCheck& interrupt) {
    std::size_t used = 0;
    while (!progress.ended && goal.ready < goal.wanted) {
        const std::string_view rest = in.substr(used);
        std::size_t step = 0;
        if (!progress.header) {
            step = read_header(progress, assets, rest);
        } else if (GatheredBlocks gathered =
                       gather_blocks(progress, rest, threads, goal.ready, goal.wanted, goal.before, goal.limit);
                   decode_now(gathered, threads, goal.final)) {
            std::vector<std::string> texts = decode_blocks(assets, gathered.blocks, progress.blocks + 1, threads,
                                                           interrupt);
            decoded.insert(decoded.end(), std::make_move_iterator(texts.begin()),
                           std::make_move_iterator(texts.end()));
            for (const PendingBlock& block : gathered.blocks) {
                add_block_checksum(progress.content_crc, block.record.text_crc);
            }
            progress.blocks += gathered.blocks.size();
            progress.content_size += gathered.text;
            goal.ready += gathered.text;
            step = gathered.bytes;
        } else if (gathered.blocks.empty() && gathered.at_end) {
            step = check_end_record(progress, rest);
        }
        if (step == 0) break;  // waiting for input
        used += step;
    }
    return used;
}

std::string truncation(const MemberProgress& progress, std::size_t member) {
    const std::string where = member > 1 ? " in member " + std::to_string(member) : std::string();
    if (!progress.header) return "truncated header" + where;
    return "truncated" + where + " after block " + std::to_string(progress.blocks) + " (no end record)";
}

}  // namespace

void check_file_options(uint32_t block_size, unsigned threads) {
    if (block_size < 4 || block_size > MAX_BLOCK_SIZE_LIMIT) {
        throw std::invalid_argument("block_size must be from 4 to " + std::to_string(MAX_BLOCK_SIZE_LIMIT) +
                                    ", not " + std::to_string(block_size));
    }
    if (threads < 1) throw std::invalid_argument("threads must be at least 1");
}

std::string compress_file_data(const EngineAssets& assets, std::string_view text, uint32_t block_size,
                            unsigned threads, const InterruptCheck& interrupt) {
    check_file_options(block_size, threads);
    Crc32c content_crc;
    std::string out = member_header(assets, block_size);
    out += compress_blocks(assets, text, block_ends(text, block_size, true), block_size, threads, content_crc,
                           interrupt);
    out += write_end_record(text.size(), content_crc.checksum());
    return out;
}

std::vector<std::string> decompress_file_blocks(std::shared_ptr<const EngineAssets> assets, std::string_view data,
                                                  std::size_t max_size, unsigned threads,
                                                  const InterruptCheck& interrupt) {
    if (threads < 1) throw std::invalid_argument("threads must be at least 1");
    std::vector<std::string> blocks;
    std::size_t size = 0;  // of the members before this one
    for (std::size_t member = 1; !data.empty(); ++member) {
        if (member > 1) {
            require_file(starts_like_member(data), std::to_string(data.size()) + " bytes after member " +
                                                        std::to_string(member - 1) + " are not a tavrin member");
        }
        MemberProgress progress;
        const ReadGoal goal{.wanted = SIZE_MAX, .final = true, .before = size, .limit = max_size};
        data.remove_prefix(advance(progress, *assets, threads, data, goal, blocks, interrupt));
        require_file(progress.ended, truncation(progress, member));
        size += progress.content_size;
    }
    return blocks;
}

std::size_t joined_size(const std::vector<std::string>& blocks) {
    std::size_t size = 0;
    for (const std::string& block : blocks) size += block.size();
    return size;
}

void join_blocks(std::vector<std::string>& blocks, std::span<char> out, unsigned threads) {
    std::vector<std::size_t> offsets(blocks.size());
    std::size_t offset = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        offsets[i] = offset;
        offset += blocks[i].size();
    }
    if (offset != out.size()) throw std::invalid_argument("join_blocks: the output is not the blocks' size");
    // Each thread copies whole blocks into their own part of out, and frees
    // them, so that neither the copying, nor the first touch of out's pages,
    // nor the freeing waits for one thread.
    parallel_for(blocks.size(), threads, [&](std::size_t i) {
        std::ranges::copy(blocks[i], out.begin() + static_cast<std::ptrdiff_t>(offsets[i]));
        std::string().swap(blocks[i]);
    });
}

std::string decompress_file_data(std::shared_ptr<const EngineAssets> assets, std::string_view data,
                              std::size_t max_size, unsigned threads, const InterruptCheck& interrupt) {
    std::vector<std::string> blocks =
        decompress_file_blocks(std::move(assets), data, max_size, threads, interrupt);
    if (blocks.size() == 1) return std::move(blocks.front());
    std::string text(joined_size(blocks), '\0');
    join_blocks(blocks, text, threads);
    return text;
}

MemberCompressor make_member_compressor(std::shared_ptr<const EngineAssets> assets, uint32_t block_size,
                                      unsigned threads) {
    check_file_options(block_size, threads);
    MemberCompressor state;
    state.assets = std::move(assets);
    state.block_size = block_size;
    state.threads = threads;
    return state;
}

namespace {

void require_unfinished(const MemberCompressor& state) {
    if (state.finished) throw std::invalid_argument("the compressor has been flushed");
}

// What a call returns: the header the first time, the blocks that pending
// completes (with final, all of pending, then the end record). The state
// changes only once the output is whole, so a call that throws changes
// nothing here.
std::string deliver(MemberCompressor& state, bool final, const InterruptCheck& interrupt) {
    // Without final, wait for a block per thread, so that the threads work together.
    const bool cut = final || state.pending.size() > std::size_t{state.block_size} * state.threads;
    const std::vector<std::size_t> ends = cut ? block_ends(state.pending, state.block_size, final)
                                              : std::vector<std::size_t>();
    const std::size_t taken = ends.empty() ? 0 : ends.back();
    std::string out = state.started ? std::string() : member_header(*state.assets, state.block_size);
    Crc32c content_crc = state.content_crc;
    if (!ends.empty()) {
        out += compress_blocks(*state.assets, state.pending, ends, state.block_size, state.threads, content_crc,
                               interrupt);
    }
    if (final) out += write_end_record(state.content_size + taken, content_crc.checksum());
    // Nothing below throws.
    state.pending.erase(0, taken);
    state.content_size += taken;
    state.content_crc = content_crc;
    state.started = true;
    state.finished = final;
    return out;
}

}  // namespace

std::string compressor_write(MemberCompressor& state, std::string_view text, const InterruptCheck& interrupt) {
    require_unfinished(state);
    const std::size_t held = state.pending.size();
    state.pending += text;
    try {
        return deliver(state, false, interrupt);
    } catch (...) {
        state.pending.resize(held);
        throw;
    }
}

std::string compressor_finish(MemberCompressor& state, const InterruptCheck& interrupt) {
    require_unfinished(state);
    return deliver(state, true, interrupt);
}

MemberDecompressor make_member_decompressor(std::shared_ptr<const EngineAssets> assets, unsigned threads) {
    if (threads < 1) throw std::invalid_argument("threads must be at least 1");
    MemberDecompressor state;
    state.assets = std::move(assets);
    state.threads = threads;
    return state;
}

namespace {

std::string_view unread(const MemberDecompressor& state) {
    return std::string_view(state.input).substr(state.input_start);
}

// Decoded text not yet returned.
std::size_t waiting(const MemberDecompressor& state) { return joined_size(state.output) - state.output_start; }

// decompressor_read once the input holds the new data: reads the member on a
// copy of its progress, builds the text to return, and only then changes the
// state, with steps that cannot throw.
std::string read_and_commit(MemberDecompressor& state, std::size_t max_size, const InterruptCheck& interrupt) {
    MemberProgress progress = state.progress;
    const std::size_t ready = waiting(state);
    std::vector<std::string> decoded;
    const std::size_t used =
        advance(progress, *state.assets, state.threads, unread(state), ReadGoal{.ready = ready, .wanted = max_size},
                decoded, interrupt);
    const std::size_t take = std::min(max_size, ready + joined_size(decoded));
    std::string out;
    out.reserve(take);
    std::size_t start = state.output_start;
    for (const std::vector<std::string>* texts : {&state.output, &decoded}) {
        for (const std::string& text : *texts) {
            out.append(text, start, std::min(text.size() - start, take - out.size()));
            start = 0;
        }
    }
    state.output.reserve(state.output.size() + decoded.size());
    // Nothing below throws: strings move without allocating into the room
    // reserved, and erasing from the front moves them again.
    state.progress = progress;
    state.input_start += used;
    for (std::string& text : decoded) state.output.push_back(std::move(text));
    std::size_t left = take + state.output_start;
    std::size_t done = 0;
    while (done < state.output.size() && left >= state.output[done].size()) left -= state.output[done++].size();
    state.output.erase(state.output.begin(), state.output.begin() + static_cast<std::ptrdiff_t>(done));
    state.output_start = left;
    return out;
}

}  // namespace

std::string decompressor_read(MemberDecompressor& state, std::string_view data, std::size_t max_size,
                              const InterruptCheck& interrupt) {
    if (!state.damage.empty()) throw std::invalid_argument(state.damage);
    if (state.progress.ended) throw std::invalid_argument("the member has ended: nothing more is taken");
    // Drop what is consumed once it is most of the buffer, so that moving the
    // rest costs no more than receiving it did.
    if (state.input_start > state.input.size() / 2) {
        state.input.erase(0, state.input_start);
        state.input_start = 0;
    }
    const std::size_t received = state.input.size();
    state.input += data;
    try {
        return read_and_commit(state, max_size, interrupt);
    } catch (const std::invalid_argument& error) {
        // Damage: the member cannot be read past it, now or later.
        state.damage = error.what();
        throw;
    } catch (...) {
        state.input.resize(received);
        throw;
    }
}

bool decompressor_eof(const MemberDecompressor& state) { return state.progress.ended; }

bool decompressor_needs_input(const MemberDecompressor& state) {
    if (state.progress.ended || !state.damage.empty() || waiting(state) > 0) return false;
    // What the next read would find, on a copy of the progress.
    MemberProgress progress = state.progress;
    std::string_view in = unread(state);
    try {
        if (!progress.header) {
            in.remove_prefix(read_header(progress, *state.assets, in));
            if (!progress.header) return true;
        }
        const GatheredBlocks gathered = gather_blocks(progress, in, state.threads, 0, 0, 0, SIZE_MAX);
        if (!gathered.blocks.empty()) return !decode_now(gathered, state.threads, false);
        return !(gathered.at_end && in.size() >= END_RECORD_SIZE);
    } catch (const std::invalid_argument&) {
        return false;  // damage, which the next read reports
    }
}

std::string_view decompressor_unused(const MemberDecompressor& state) {
    return state.progress.ended ? unread(state) : std::string_view();
}

}  // namespace tavrin
