#include "engine/file_reader.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "codec/decoder.h"
#include "engine/dictionary.h"
#include "engine/parallel.h"

namespace tavrin {
namespace {

// Each step reads from `in`, the input not yet consumed, and returns the
// bytes it consumed (0 when in does not hold its unit whole).

// The header, checked against the assets, or against the dictionary for a
// member made with one.
std::size_t read_header(FileProgress& progress, const EngineAssets& assets, const Dictionary* dictionary,
                        std::string_view in) {
    require_file(starts_like_member(in), progress.members == 0 ? std::string("not a tavrin file (no magic number)")
                                                               : not_a_member_after(progress.members));
    if (in.size() < MEMBER_HEADER_SIZE) return 0;
    const MemberHeader header = read_member_header(in);
    const std::string member = "member " + std::to_string(progress.members + 1);
    if (header.dictionary) {
        const std::string made = member + " was made with the dictionary " + asset_id_hex(header.asset_id);
        require_file(dictionary != nullptr, made + "; give that dictionary to read it");
        require_file(dictionary->id == header.asset_id,
                     made + ", not with the dictionary given (" + asset_id_hex(dictionary->id) + ")");
    } else {
        require_file(header.asset_id == assets.id, "made with other assets (the file's " +
                                                       asset_id_hex(header.asset_id) + ", in use " +
                                                       asset_id_hex(assets.id) + ")");
    }
    progress.text_before += progress.member.content_size;  // 0 before the first member
    progress.member = MemberProgress();
    progress.member.header = header;
    ++progress.members;
    return MEMBER_HEADER_SIZE;
}

// The whole blocks at the start of the input that one step decodes together.
struct GatheredBlocks {
    std::vector<PendingBlock> blocks;
    std::size_t text = 0;   // the size of their text
    std::size_t bytes = 0;  // of the input they take
    bool at_end = false;    // the end record follows them (its first bytes at least)
};

// How many whole blocks a read gathers before it decodes them together: one
// per thread. Blocks of one text can take twice as long as each other to
// decode; while batches decode ahead, a thread done with its block goes on
// with the next batch's (DecodeSlots), so no thread waits for the longest
// one. The memory held stays a few blocks per thread.
std::size_t blocks_per_batch(unsigned threads) { return threads; }

// Whole blocks of the member from in: a batch (blocks_per_batch), and more
// while their text with the `ready` bytes already waiting falls short of
// wanted. Each block's size is checked against limit, with all the text
// before it, before the block is taken.
GatheredBlocks gather_blocks(const FileProgress& progress, std::string_view in, unsigned threads, std::size_t ready,
                             std::size_t wanted, std::size_t limit) {
    const MemberProgress& member = progress.member;
    GatheredBlocks gathered;
    while (gathered.blocks.size() < blocks_per_batch(threads) || ready + gathered.text < wanted) {
        const std::string_view rest = in.substr(gathered.bytes);
        if (rest.size() < 4) break;
        if (record_size(rest) == END_RECORD_SIZE) {
            gathered.at_end = true;
            break;
        }
        if (rest.size() < BLOCK_RECORD_SIZE) break;
        const BlockRecord record = read_block_record(rest, *member.header, member.blocks + gathered.blocks.size() + 1);
        const std::size_t record_end = BLOCK_RECORD_SIZE + record.compressed_size;
        if (rest.size() < record_end) break;
        require_file(progress.text_before + member.content_size + gathered.text + record.original_size <= limit,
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

// What the blocks of a member are decoded with: the snapshot, or for a member
// made with a dictionary (which read_header has checked against the one
// given), that dictionary's assets from its primed state.
struct Coding {
    const EngineAssets& assets;
    const PrimedState* primed = nullptr;
};

Coding member_coding(const MemberHeader& header, const EngineAssets& assets, const Dictionary* dictionary) {
    if (!header.dictionary) return {assets};
    return {*dictionary->assets, dictionary->primed.get()};
}

// A permit of DecodeSlots, given back when the block is decoded.
struct SlotHeld {
    DecodeSlots* slots;
    explicit SlotHeld(DecodeSlots* held) : slots(held) {}
    SlotHeld(const SlotHeld&) = delete;
    SlotHeld& operator=(const SlotHeld&) = delete;
    ~SlotHeld() {
        if (slots) slots->release();
    }
};

// The texts of blocks (numbered from first), decoded on threads and each
// checked against its record. The codec's errors (std::invalid_argument,
// std::runtime_error) mean the stream is damaged; anything else, such as
// std::bad_alloc or an interrupt, passes through as it is. slots, when given,
// is shared with the batches decoding beside this one: each block holds one
// of its permits while it decodes.
std::vector<std::string> decode_blocks(const Coding& coding, std::span<const PendingBlock> blocks, uint64_t first,
                                       unsigned threads, const InterruptCheck& interrupt,
                                       DecodeSlots* slots = nullptr) {
    std::vector<std::string> texts(blocks.size());
    const Vocabulary& vocab = *coding.assets.vocab;
    run_all(blocks.size(), threads, interrupt, [&](std::size_t i, const InterruptCheck& check) {
        const std::string name = "block " + std::to_string(first + i);
        const BlockRecord& record = blocks[i].record;
        if (slots) {
            while (!slots->try_acquire_for(POLL_PERIOD)) check();
        }
        const SlotHeld held{slots};
        try {
            texts[i] = decode_text(blocks[i].stream, *vocab.id_to_token, vocab.token_to_id, *coding.assets.router,
                                   vocab.expert_count, vocab.expert_capacity, record.original_size, check,
                                   coding.primed);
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

// Counts decoded blocks into the member's progress.
void add_blocks(MemberProgress& member, std::span<const PendingBlock> blocks) {
    for (const PendingBlock& block : blocks) {
        add_block_checksum(member.content_crc, block.record.text_crc);
        member.content_size += block.record.original_size;
    }
    member.blocks += blocks.size();
}

// The end record, checked against the blocks read.
std::size_t check_end_record(MemberProgress& member, std::string_view in) {
    if (in.size() < END_RECORD_SIZE) return 0;
    const BlockRecord end = read_block_record(in, *member.header, 0);
    require_file(end.content_size == member.content_size, content_size_mismatch(end.content_size, member.content_size));
    require_file(end.content_crc == member.content_crc.checksum(), "content checksum mismatch");
    member.ended = true;
    return END_RECORD_SIZE;
}

// What a read is after, besides the progress.
struct ReadGoal {
    std::size_t ready = 0;         // text already waiting for the caller
    std::size_t wanted = 0;        // text the caller asks for
    bool final = false;            // the input holds all there will be
    bool whole_file = false;       // go on past a member's end
    std::size_t limit = SIZE_MAX;  // the most text all members may hold
};

// Reads from in until goal.wanted bytes of text are waiting (goal.ready, then
// the blocks appended to decoded), the member ends (the input, with
// whole_file), or in holds nothing more to act on. Returns the bytes of in
// consumed.
std::size_t advance(FileProgress& progress, const EngineAssets& assets, const Dictionary* dictionary,
                    unsigned threads, std::string_view in, ReadGoal goal, std::vector<std::string>& decoded,
                    const InterruptCheck& interrupt) {
    std::size_t used = 0;
    while (goal.ready < goal.wanted) {
        const std::string_view rest = in.substr(used);
        MemberProgress& member = progress.member;
        std::size_t step = 0;
        if (member.ended && !goal.whole_file) {
            break;
        } else if (!member.header || member.ended) {
            if (rest.empty()) break;
            step = read_header(progress, assets, dictionary, rest);
        } else if (GatheredBlocks gathered = gather_blocks(progress, rest, threads, goal.ready, goal.wanted, goal.limit);
                   decode_now(gathered, threads, goal.final)) {
            std::vector<std::string> texts = decode_blocks(member_coding(*member.header, assets, dictionary),
                                                           gathered.blocks, member.blocks + 1, threads, interrupt);
            decoded.insert(decoded.end(), std::make_move_iterator(texts.begin()),
                           std::make_move_iterator(texts.end()));
            add_blocks(member, gathered.blocks);
            goal.ready += gathered.text;
            step = gathered.bytes;
        } else if (gathered.blocks.empty() && gathered.at_end) {
            step = check_end_record(member, rest);
        }
        if (step == 0) break;  // waiting for input
        used += step;
    }
    return used;
}

// The message for input that stops before what it began is whole.
std::string truncation(const FileProgress& progress) {
    const MemberProgress& member = progress.member;
    if (!member.header || member.ended) return truncated_member(progress.members + 1, false, 0);
    return truncated_member(progress.members, true, member.blocks);
}

}  // namespace

std::vector<std::string> decompress_file_blocks(std::shared_ptr<const EngineAssets> assets, std::string_view data,
                                                std::size_t max_size, unsigned threads,
                                                const InterruptCheck& interrupt, const Dictionary* dictionary) {
    if (threads < 1) throw std::invalid_argument("threads must be at least 1");
    std::vector<std::string> blocks;
    FileProgress progress;
    const ReadGoal goal{.wanted = SIZE_MAX, .final = true, .whole_file = true, .limit = max_size};
    const std::size_t used = advance(progress, *assets, dictionary, threads, data, goal, blocks, interrupt);
    require_whole(used == data.size() && (progress.members == 0 || progress.member.ended), truncation(progress));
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
                                 std::size_t max_size, unsigned threads, const InterruptCheck& interrupt,
                                 const Dictionary* dictionary) {
    std::vector<std::string> blocks =
        decompress_file_blocks(std::move(assets), data, max_size, threads, interrupt, dictionary);
    if (blocks.size() == 1) return std::move(blocks.front());
    std::string text(joined_size(blocks), '\0');
    join_blocks(blocks, text, threads);
    return text;
}

FileDecompressor make_member_decompressor(std::shared_ptr<const EngineAssets> assets, unsigned threads,
                                          std::shared_ptr<const Dictionary> dictionary) {
    if (threads < 1) throw std::invalid_argument("threads must be at least 1");
    FileDecompressor state;
    state.assets = std::move(assets);
    state.dictionary = std::move(dictionary);
    state.threads = threads;
    if (threads > 1) state.slots = std::make_shared<DecodeSlots>(threads);
    return state;
}

FileDecompressor make_file_decompressor(std::shared_ptr<const EngineAssets> assets, unsigned threads,
                                        std::shared_ptr<const Dictionary> dictionary) {
    FileDecompressor state = make_member_decompressor(std::move(assets), threads, std::move(dictionary));
    state.whole_file = true;
    return state;
}

namespace {

std::string_view unread(const FileDecompressor& state) {
    return std::string_view(state.input).substr(state.input_start);
}

// Decoded text not yet returned.
std::size_t waiting(const FileDecompressor& state) { return joined_size(state.output) - state.output_start; }

// Whether the end has come: the member's, or the whole input's.
bool at_end(const FileDecompressor& state) {
    const FileProgress& progress = state.progress;
    if (!state.whole_file) return progress.member.ended;
    return state.input_ended && state.input_start == state.input.size() && waiting(state) == 0 &&
           (progress.members == 0 || progress.member.ended);
}

// Whether a read from progress would, without more input, decode blocks,
// find damage or reach the end of a member it does not go past. Reading
// headers and end records alone makes no text: it does not count, so that a
// reader that feeds input when this is false never spins.
bool can_act(const FileDecompressor& state, FileProgress progress, std::string_view in) {
    try {
        while (true) {
            MemberProgress& member = progress.member;
            std::size_t step = 0;
            if (member.ended && !state.whole_file) {
                return true;
            } else if (!member.header || member.ended) {
                if (in.empty()) return false;
                step = read_header(progress, *state.assets, state.dictionary.get(), in);
            } else if (const GatheredBlocks gathered = gather_blocks(progress, in, state.threads, 0, 0, SIZE_MAX);
                       !gathered.blocks.empty()) {
                return decode_now(gathered, state.threads, state.input_ended);
            } else if (gathered.at_end) {
                step = check_end_record(member, in);
            }
            if (step == 0) return false;
            in.remove_prefix(step);
        }
    } catch (const std::invalid_argument&) {
        return true;  // damage, which the next read reports
    }
}

// What stops decoding ahead when its state goes: no std::exception, so that
// nothing takes it for an error of the codec.
struct AheadStopped {};

// The progress, and the input still unread, as they will be once the batches
// decoding ahead are committed.
struct PastAhead {
    FileProgress progress;
    std::string_view in;
};

PastAhead past_ahead(const FileDecompressor& state) {
    PastAhead past{state.progress, unread(state)};
    for (const std::unique_ptr<DecodeAhead>& ahead : state.ahead) {
        add_blocks(past.progress.member, ahead->blocks);
        past.in.remove_prefix(ahead->input.size());
    }
    return past;
}

// Starts decoding batches ahead, after those already decoding, while the
// input holds them whole and fewer than AHEAD_BATCHES are decoding. Never
// throws: decoding ahead only saves time, and a read that needs these blocks
// decodes them itself, meeting whatever this would have met.
void start_ahead(FileDecompressor& state) noexcept {
    if (state.threads == 1 || state.damage) return;
    try {
        while (state.ahead.size() < AHEAD_BATCHES) {
            const PastAhead past = past_ahead(state);
            const MemberProgress& member = past.progress.member;
            // Batches ahead stay within the member: its end record is read
            // by a read, once they are committed.
            if (!member.header || member.ended) return;
            const GatheredBlocks gathered = gather_blocks(past.progress, past.in, state.threads, 0, 0, SIZE_MAX);
            if (!decode_now(gathered, state.threads, state.input_ended)) return;
            auto ahead = std::make_unique<DecodeAhead>();
            ahead->input.assign(past.in.substr(0, gathered.bytes));
            for (const PendingBlock& block : gathered.blocks) {
                const auto offset = static_cast<std::size_t>(block.stream.data() - past.in.data());
                ahead->blocks.push_back(
                    {block.record, std::string_view(ahead->input).substr(offset, block.stream.size())});
            }
            ahead->first = member.blocks + 1;
            std::promise<std::vector<std::string>> promise;
            ahead->texts = promise.get_future();
            // The worker is the calling thread of its own run: threads in all.
            ahead->worker = std::jthread([job = ahead.get(), header = *member.header, assets = state.assets,
                                          dictionary = state.dictionary, threads = state.threads, slots = state.slots,
                                          promise = std::move(promise)](const std::stop_token& stop) mutable {
                try {
                    const InterruptCheck stopped = [&stop] {
                        if (stop.stop_requested()) throw AheadStopped{};
                    };
                    promise.set_value(decode_blocks(member_coding(header, *assets, dictionary.get()), job->blocks,
                                                    job->first, threads, stopped, slots.get()));
                } catch (...) {
                    promise.set_exception(std::current_exception());
                }
            });
            state.ahead.push_back(std::move(ahead));
        }
    } catch (...) {
        // Out of memory or of threads, or damage: left to the reads.
    }
}

// Commits the oldest batch decoded ahead, once it is done, as an earlier read
// would have: its text waits for the caller and its input is consumed.
// Damage it holds is thrown, as reading it here would have thrown it, and the
// batches after it stop; if decoding it failed otherwise (memory, threads),
// it and the batches after it are dropped, left to the reads.
void take_ahead(FileDecompressor& state, const InterruptCheck& interrupt) {
    while (state.ahead.front()->texts.wait_for(POLL_PERIOD) != std::future_status::ready) {
        if (interrupt) interrupt();
    }
    const std::unique_ptr<DecodeAhead> done = std::move(state.ahead.front());
    state.ahead.pop_front();
    std::vector<std::string> texts;
    try {
        texts = done->texts.get();
    } catch (const std::invalid_argument&) {
        state.ahead.clear();
        throw;
    } catch (...) {
        state.ahead.clear();
        return;
    }
    state.output.reserve(state.output.size() + texts.size());
    // Nothing below throws.
    add_blocks(state.progress.member, done->blocks);
    state.input_start += done->input.size();
    for (std::string& text : texts) state.output.push_back(std::move(text));
}

// decompressor_read once the input holds the new data: reads on a copy of the
// progress, builds the text to return, and only then changes the state, with
// steps that cannot throw.
std::string read_and_commit(FileDecompressor& state, std::size_t max_size, const InterruptCheck& interrupt) {
    while (!state.ahead.empty() && waiting(state) < max_size) take_ahead(state, interrupt);
    // Past here, a read that decodes or acts on the input (advance, with
    // ready < wanted) has no batch decoding ahead of it: those are all
    // taken.
    FileProgress progress = state.progress;
    const std::size_t ready = waiting(state);
    std::vector<std::string> decoded;
    const ReadGoal goal{.ready = ready, .wanted = max_size, .final = state.input_ended, .whole_file = state.whole_file};
    const std::size_t used = advance(progress, *state.assets, state.dictionary.get(), state.threads, unread(state),
                                     goal, decoded, interrupt);
    const std::size_t take = std::min(max_size, ready + joined_size(decoded));
    if (state.input_ended && take == 0 && max_size > 0) {
        // Nothing more will come: the input must end where a member does.
        require_whole(state.input_start + used == state.input.size() &&
                          (progress.members == 0 || progress.member.ended),
                      truncation(progress));
    }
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
    state.returned += take;
    start_ahead(state);
    return out;
}

}  // namespace

std::string decompressor_read(FileDecompressor& state, std::string_view data, std::size_t max_size,
                              const InterruptCheck& interrupt, bool input_ends) {
    if (state.damage) std::rethrow_exception(state.damage);
    if (at_end(state)) {
        throw std::invalid_argument(state.whole_file ? "the file has ended: nothing more is taken"
                                                     : "the member has ended: nothing more is taken");
    }
    if (state.input_ended && !data.empty()) throw std::invalid_argument("the input has ended: nothing more is taken");
    // Drop what is consumed once it is most of the buffer, so that moving the
    // rest costs no more than receiving it did.
    if (state.input_start > state.input.size() / 2) {
        state.input.erase(0, state.input_start);
        state.input_start = 0;
    }
    const std::size_t received = state.input.size();
    const bool ended = state.input_ended;
    state.input += data;
    state.input_ended = ended || (input_ends && state.whole_file);
    try {
        return read_and_commit(state, max_size, interrupt);
    } catch (const std::invalid_argument&) {
        // Damage: the input cannot be read past it, now or later.
        state.damage = std::current_exception();
        throw;
    } catch (...) {
        state.input.resize(received);
        state.input_ended = ended;
        throw;
    }
}

bool decompressor_eof(const FileDecompressor& state) { return at_end(state); }

bool decompressor_needs_input(const FileDecompressor& state) {
    if (at_end(state) || state.damage || state.input_ended || waiting(state) > 0 || !state.ahead.empty()) {
        return false;
    }
    return !can_act(state, state.progress, unread(state));
}

bool decompressor_wants_input(const FileDecompressor& state) {
    if (state.threads == 1) return decompressor_needs_input(state);
    if (at_end(state) || state.damage || state.input_ended) return false;
    // Whatever text waits: what a read would find once the batches decoding
    // ahead are taken.
    const PastAhead past = past_ahead(state);
    return !can_act(state, past.progress, past.in);
}

std::string_view decompressor_unused(const FileDecompressor& state) {
    return !state.whole_file && state.progress.member.ended ? unread(state) : std::string_view();
}

uint64_t decompressor_position(const FileDecompressor& state) { return state.returned; }

}  // namespace tavrin
