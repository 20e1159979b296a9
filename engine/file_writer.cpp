#include "engine/file_writer.h"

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
#include "engine/dictionary.h"
#include "engine/parallel.h"

namespace tavrin {
namespace {

// The records and streams one block of text became (more than one block when
// it was cut again), and their texts' checksums in order.
struct CodedBlock {
    std::string bytes;
    std::vector<uint32_t> checksums;
};

// What a member's blocks are coded with: the snapshot, or the dictionary's
// assets from its primed state.
struct Coding {
    const EngineAssets& assets;
    const PrimedState* primed = nullptr;
};

Coding coding_of(const EngineAssets& assets, const Dictionary* dictionary) {
    if (dictionary == nullptr) return {assets};
    return {*dictionary->assets, dictionary->primed.get()};
}

// Codes block into coded. A block the coder finds no decodable payload for is
// cut again into pieces the coder always handles, so that no legal block size
// fails; a block that codes whole is written exactly as it always was.
void code_block(const Coding& coding, std::string_view block, uint32_t block_size,
                const InterruptCheck& interrupt, CodedBlock& coded) {
    std::string stream;
    try {
        stream = compress_text(coding.assets, block, interrupt, coding.primed);
    } catch (const NoDecodablePayload&) {
        // Pieces have at least 4 bytes; a block this small never gets here.
        if (block.size() < 8) throw;
        const auto piece = static_cast<uint32_t>(std::min<std::size_t>(RECUT_BLOCK_SIZE, block.size() / 2));
        std::size_t start = 0;
        for (const std::size_t end : block_ends(block, piece, true)) {
            code_block(coding, block.substr(start, end - start), block_size, interrupt, coded);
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
std::string compress_blocks(const Coding& coding, std::string_view text, const std::vector<std::size_t>& ends,
                            uint32_t block_size, unsigned threads, Crc32c& content_crc,
                            const InterruptCheck& interrupt) {
    std::vector<CodedBlock> coded(ends.size());
    run_all(ends.size(), threads, interrupt, [&](std::size_t i, const InterruptCheck& check) {
        const std::size_t begin = i == 0 ? 0 : ends[i - 1];
        code_block(coding, text.substr(begin, ends[i] - begin), block_size, check, coded[i]);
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

std::string member_header(const EngineAssets& assets, const Dictionary* dictionary, uint32_t block_size) {
    if (dictionary != nullptr) return write_member_header(MemberHeader{block_size, dictionary->id, true});
    return write_member_header(MemberHeader{block_size, assets.id, false});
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
                               unsigned threads, const InterruptCheck& interrupt, const Dictionary* dictionary) {
    check_file_options(block_size, threads);
    Crc32c content_crc;
    std::string out = member_header(assets, dictionary, block_size);
    out += compress_blocks(coding_of(assets, dictionary), text, block_ends(text, block_size, true), block_size, threads, content_crc,
                           interrupt);
    out += write_end_record(text.size(), content_crc.checksum());
    return out;
}

MemberCompressor make_member_compressor(std::shared_ptr<const EngineAssets> assets, uint32_t block_size,
                                        unsigned threads, std::shared_ptr<const Dictionary> dictionary) {
    check_file_options(block_size, threads);
    MemberCompressor state;
    state.assets = std::move(assets);
    state.dictionary = std::move(dictionary);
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
    const Dictionary* dictionary = state.dictionary.get();
    std::string out = state.started ? std::string() : member_header(*state.assets, dictionary, state.block_size);
    Crc32c content_crc = state.content_crc;
    if (!ends.empty()) {
        out += compress_blocks(coding_of(*state.assets, dictionary), state.pending, ends, state.block_size, state.threads, content_crc,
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

}  // namespace tavrin
