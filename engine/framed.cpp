#include "engine/framed.h"

#include <algorithm>
#include <exception>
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

// Runs work(i) for i in [0, count) on threads and rethrows the first failure
// in index order, after every item has finished.
template <typename Work>
void run_blocks(std::size_t count, unsigned threads, const Work& work) {
    std::vector<std::exception_ptr> errors(count);
    parallel_for(count, threads, [&](std::size_t i) {
        try {
            work(i);
        } catch (...) {
            errors[i] = std::current_exception();
        }
    });
    for (const std::exception_ptr& error : errors) {
        if (error) std::rethrow_exception(error);
    }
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
    // A bare stream stays far below the bound (frame_format.h); were one ever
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
                            const InterruptCheck& interrupt = {}) {
    std::vector<CodedBlock> coded(ends.size());
    run_blocks(ends.size(), threads, [&](std::size_t i) {
        const std::size_t begin = i == 0 ? 0 : ends[i - 1];
        code_block(assets, text.substr(begin, ends[i] - begin), block_size, interrupt, coded[i]);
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
    return write_frame_header(FrameHeader{block_size, assets.id});
}

// A block whose record and stream are in the input, not yet decoded.
struct PendingBlock {
    BlockRecord record;
    std::string_view stream;
};

// Decodes from in, the input not yet consumed, until `wanted` bytes of text
// are waiting (in state.output, then in the blocks appended to decoded), the
// member ends, or in holds no whole unit (header, block, end record) more.
// Appends each decoded block's text to decoded, in order, and returns the
// bytes of in consumed. The text, with `before` bytes of earlier members, may
// not exceed limit.
std::size_t advance(FrameDecompressor& state, std::string_view in, std::size_t wanted, std::size_t before,
                    std::size_t limit, std::vector<std::string>& decoded, const InterruptCheck& interrupt = {}) {
    std::size_t used = 0;
    std::size_t ready = state.output.size() - state.output_start;
    while (!state.eof && ready < wanted) {
        std::string_view rest = in.substr(used);
        if (!state.header) {
            require_frame(starts_like_member(rest), "not a tavrin file (no magic number)");
            if (rest.size() < FRAME_HEADER_SIZE) break;
            const FrameHeader header = read_frame_header(rest);
            require_frame(header.asset_id == state.assets->id,
                          "made with other assets (the file's " + asset_id_hex(header.asset_id) + ", in use " +
                              asset_id_hex(state.assets->id) + ")");
            state.header = header;
            used += FRAME_HEADER_SIZE;
            continue;
        }
        // Gather whole blocks: at least one per thread where the input has
        // them, and enough to meet wanted.
        std::vector<PendingBlock> batch;
        std::size_t batch_text = 0;
        std::size_t batch_end = used;
        bool at_end_record = false;
        while (batch.size() < state.threads || ready + batch_text < wanted) {
            rest = in.substr(batch_end);
            if (rest.size() < 4 || rest.size() < record_size(rest)) break;
            const BlockRecord record = read_block_record(rest, *state.header, state.blocks + batch.size() + 1);
            if (record.original_size == 0) {
                at_end_record = true;
                break;
            }
            const std::size_t record_end = BLOCK_RECORD_SIZE + record.compressed_size;
            if (rest.size() < record_end) break;
            require_frame(before + state.content_size + batch_text + record.original_size <= limit,
                          "the text exceeds max_length " + std::to_string(limit));
            batch.push_back({record, rest.substr(BLOCK_RECORD_SIZE, record.compressed_size)});
            batch_text += record.original_size;
            batch_end += record_end;
        }
        if (!batch.empty()) {
            const std::size_t first = decoded.size();
            decoded.resize(first + batch.size());
            const std::span<std::string> texts = std::span(decoded).subspan(first);
            const EngineAssets& assets = *state.assets;
            const Vocabulary& vocab = *assets.vocab;
            run_blocks(batch.size(), state.threads, [&](std::size_t i) {
                const std::string name = "block " + std::to_string(state.blocks + i + 1);
                const BlockRecord& record = batch[i].record;
                try {
                    texts[i] = decode_text(batch[i].stream, *vocab.id_to_token, vocab.token_to_id, *assets.router,
                                           vocab.expert_count, vocab.expert_capacity, record.original_size, interrupt);
                } catch (const std::exception& error) {
                    require_frame(false, name + " does not decode (" + error.what() + ")");
                }
                require_frame(texts[i].size() == record.original_size,
                              name + " decodes to " + std::to_string(texts[i].size()) + " bytes, not " +
                                  std::to_string(record.original_size));
                require_frame(crc32c(texts[i]) == record.text_crc, name + " checksum mismatch");
            });
            for (const PendingBlock& block : batch) add_block_checksum(state.content_crc, block.record.text_crc);
            state.blocks += batch.size();
            state.content_size += batch_text;
            ready += batch_text;
            used = batch_end;
            continue;
        }
        if (!at_end_record) break;
        const BlockRecord end = read_block_record(in.substr(used), *state.header, 0);
        require_frame(end.content_size == state.content_size,
                      "content size mismatch (the end record says " + std::to_string(end.content_size) +
                          ", the blocks hold " + std::to_string(state.content_size) + ")");
        require_frame(end.content_crc == state.content_crc.checksum(), "content checksum mismatch");
        used += END_RECORD_SIZE;
        state.eof = true;
    }
    return used;
}

// Whether in holds a whole unit that advance would consume.
bool holds_unit(const FrameDecompressor& state, std::string_view in) {
    if (!state.header) return in.size() >= FRAME_HEADER_SIZE;
    if (in.size() < 4 || in.size() < record_size(in)) return false;
    if (record_size(in) == END_RECORD_SIZE) return true;
    try {
        const BlockRecord record = read_block_record(in, *state.header, state.blocks + 1);
        return in.size() >= BLOCK_RECORD_SIZE + record.compressed_size;
    } catch (const std::invalid_argument&) {
        return true;  // the next call reports the damage
    }
}

std::string truncation(const FrameDecompressor& state, std::size_t member) {
    const std::string where = member > 1 ? " in member " + std::to_string(member) : std::string();
    if (!state.header) return "truncated header" + where;
    return "truncated" + where + " after block " + std::to_string(state.blocks) + " (no end record)";
}

}  // namespace

void check_frame_options(uint32_t block_size, unsigned threads) {
    if (block_size < 4 || block_size > MAX_BLOCK_SIZE_LIMIT) {
        throw std::invalid_argument("block_size must be from 4 to " + std::to_string(MAX_BLOCK_SIZE_LIMIT) +
                                    ", not " + std::to_string(block_size));
    }
    if (threads < 1) throw std::invalid_argument("threads must be at least 1");
}

std::string compress_framed(const EngineAssets& assets, std::string_view text, uint32_t block_size,
                            unsigned threads) {
    check_frame_options(block_size, threads);
    Crc32c content_crc;
    std::string out = member_header(assets, block_size);
    out += compress_blocks(assets, text, block_ends(text, block_size, true), block_size, threads, content_crc);
    out += write_end_record(text.size(), content_crc.checksum());
    return out;
}

std::vector<std::string> decompress_framed_blocks(std::shared_ptr<const EngineAssets> assets, std::string_view data,
                                                  std::size_t max_size, unsigned threads) {
    if (threads < 1) throw std::invalid_argument("threads must be at least 1");
    std::vector<std::string> blocks;
    std::size_t size = 0;  // of the members before this one
    for (std::size_t member = 1; !data.empty(); ++member) {
        if (member > 1) {
            require_frame(starts_like_member(data), std::to_string(data.size()) + " bytes after member " +
                                                        std::to_string(member - 1) + " are not a tavrin member");
        }
        FrameDecompressor state = make_frame_decompressor(assets, threads);
        data.remove_prefix(advance(state, data, SIZE_MAX, size, max_size, blocks));
        require_frame(state.eof, truncation(state, member));
        size += state.content_size;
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

std::string decompress_framed(std::shared_ptr<const EngineAssets> assets, std::string_view data,
                              std::size_t max_size, unsigned threads) {
    std::vector<std::string> blocks = decompress_framed_blocks(std::move(assets), data, max_size, threads);
    if (blocks.size() == 1) return std::move(blocks.front());
    std::string text(joined_size(blocks), '\0');
    join_blocks(blocks, text, threads);
    return text;
}

FrameCompressor make_frame_compressor(std::shared_ptr<const EngineAssets> assets, uint32_t block_size,
                                      unsigned threads) {
    check_frame_options(block_size, threads);
    FrameCompressor state;
    state.assets = std::move(assets);
    state.block_size = block_size;
    state.threads = threads;
    return state;
}

namespace {

void require_unfinished(const FrameCompressor& state) {
    if (state.finished) throw std::invalid_argument("the compressor has been flushed");
}

// What a call returns: the header the first time, the blocks that pending
// completes (with final, all of pending, then the end record). The state
// changes only once the output is whole, so a call that throws changes
// nothing here.
std::string deliver(FrameCompressor& state, bool final, const InterruptCheck& interrupt) {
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

std::string compressor_write(FrameCompressor& state, std::string_view text, const InterruptCheck& interrupt) {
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

std::string compressor_finish(FrameCompressor& state, const InterruptCheck& interrupt) {
    require_unfinished(state);
    return deliver(state, true, interrupt);
}

FrameDecompressor make_frame_decompressor(std::shared_ptr<const EngineAssets> assets, unsigned threads) {
    if (threads < 1) throw std::invalid_argument("threads must be at least 1");
    FrameDecompressor state;
    state.assets = std::move(assets);
    state.threads = threads;
    return state;
}

std::string decompressor_read(FrameDecompressor& state, std::string_view data, std::size_t max_size,
                              const InterruptCheck& interrupt) {
    // A failed call leaves the state half way through a unit: every later
    // call fails the same way.
    if (!state.error.empty()) throw std::invalid_argument(state.error);
    // Drop what is consumed once it is most of the buffer, so that moving the
    // rest costs no more than receiving it did.
    if (state.input_start > state.input.size() / 2) {
        state.input.erase(0, state.input_start);
        state.input_start = 0;
    }
    state.input += data;
    std::vector<std::string> decoded;
    try {
        state.input_start +=
            advance(state, std::string_view(state.input).substr(state.input_start), max_size, 0, SIZE_MAX, decoded, interrupt);
    } catch (const std::exception& error) {
        state.error = error.what();
        throw;
    }
    if (state.output_start == state.output.size()) {
        state.output.clear();
        state.output_start = 0;
    }
    for (std::string& text : decoded) {
        state.output += text;
        std::string().swap(text);
    }
    const std::size_t take = std::min(max_size, state.output.size() - state.output_start);
    std::string out = state.output.substr(state.output_start, take);
    state.output_start += take;
    return out;
}

bool decompressor_needs_input(const FrameDecompressor& state) {
    return !state.eof && state.output_start == state.output.size() &&
           !holds_unit(state, std::string_view(state.input).substr(state.input_start));
}

std::string_view decompressor_unused(const FrameDecompressor& state) {
    return state.eof ? std::string_view(state.input).substr(state.input_start) : std::string_view();
}

}  // namespace tavrin
