#include "codec/decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <stdexcept>

#include "codec/ans_coder.h"
#include "codec/packed_stream.h"
#include "codec/scratch.h"
#include "text/case_model.h"

namespace tavrin {
namespace {

[[noreturn, gnu::cold, gnu::noinline]] void throw_damaged(const char* what) {
    throw std::invalid_argument(std::string("damaged tavrin stream: ") + what);
}

[[noreturn, gnu::cold, gnu::noinline]] void throw_past_limit() {
    throw TextPastLimit("damaged tavrin stream: text longer than expected");
}

// The text so far against the caller's bound; out of line as require's throw.
inline void require_within(std::size_t size, std::size_t max_size) {
    if (size > max_size) [[unlikely]] throw_past_limit();
}

// Every value read from the stream that could make the decoder act outside
// what an encoder ever writes goes through here. Several checks run per
// token, so the test is inlined and the throw kept out of line.
inline void require(bool ok, const char* what) {
    if (!ok) [[unlikely]] throw_damaged(what);
}

// Unsigned LEB128 from the front of in. A number cut off by the end keeps the
// groups read so far; groups beyond 64 bits are ignored.
uint64_t read_leb128(std::string_view& in) {
    uint64_t value = 0;
    unsigned shift = 0;
    while (!in.empty()) {
        const auto byte = static_cast<unsigned char>(in.front());
        in.remove_prefix(1);
        if (shift < 64) value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        shift += 7;
        if ((byte & 0x80) == 0) break;
    }
    return value;
}

// The tokens rebuilt so far, one record each: where the token ends in the
// text (it starts where the one before ends, the first after the prefix)
// shifted up by 8 bits, and in the low 8 bits its expert_of, which a match
// that copies it hands to the router. Record is uint64_t, or uint32_t for a
// text bounded below NARROW_END (a block of a tavrin file, as a rule): half
// the memory, which every match reads at a distance. The first `count`
// records are in use; the records past them are room, written freely like
// the text's (see TextOut), so that appending a token is a store with no test
// for growth beyond make_token_room.
template <class Record>
struct TokenList {
    std::vector<Record> records;  // size() is count plus the room
    std::size_t count = 0;
};

// Every end a narrow record holds is below this. No record is written for an
// end past the caller's max_size (finish_token, decode_match and
// copy_primer_tokens check it first), so narrow records serve every max_size
// below it; wide ones hold ends up to 2^56, far past any memory.
inline constexpr std::size_t NARROW_END = std::size_t{1} << 24;

template <class Record>
inline Record token_record(std::size_t end, int32_t expert) {
    return static_cast<Record>(static_cast<Record>(end) << 8 | static_cast<uint8_t>(expert));
}
template <class Record>
inline std::size_t token_end(Record record) {
    return static_cast<std::size_t>(record >> 8);
}
template <class Record>
inline int8_t token_expert(Record record) {
    return static_cast<int8_t>(static_cast<uint8_t>(record));
}

// The size to grow a buffer to when `used` of its elements are in use and n
// more must fit: room ahead that grows with the buffer, up to limit, but never
// past the buffer's reservation while that holds the n. Past it the buffer
// doubles its memory (and copies itself), which room for a few appends that a
// text near its end may never make must not cost.
std::size_t grown_size(std::size_t used, std::size_t n, std::size_t capacity, std::size_t limit) {
    const std::size_t needed = used + n;
    const std::size_t wanted = needed + std::clamp<std::size_t>(used, 64, limit);
    return needed <= capacity ? std::min(wanted, capacity) : wanted;
}

// The room grows with the list, as the text's does, within the reservation
// and by the vector's doubling beyond it.
template <class Record>
[[gnu::noinline]] void extend_token_room(TokenList<Record>& tokens, std::size_t n) {
    tokens.records.resize(grown_size(tokens.count, n, tokens.records.capacity(), std::size_t{1} << 16));
}

// Makes room for n more records past count.
template <class Record>
inline void make_token_room(TokenList<Record>& tokens, std::size_t n) {
    if (tokens.records.size() - tokens.count < n) [[unlikely]] extend_token_room(tokens, n);
}

// The working memory of decode_text that outlives a call (see codec/scratch.h).
struct DecoderScratch {
    StreamModels models;
    RouterWorkingCopy router;
    TokenList<uint32_t> narrow_tokens;
    TokenList<uint64_t> wide_tokens;
};

bool holds_much(const DecoderScratch& scratch) {
    return scratch.narrow_tokens.records.capacity() > KEPT_TOKENS ||
           scratch.wide_tokens.records.capacity() > KEPT_TOKENS;
}

// The text being rebuilt: its first `length` bytes. The bytes of `bytes` past
// them are room that appends write into freely, so that a vocabulary word can
// be copied as its record's fixed 15 bytes (one or two moves instead of a
// call to memcpy for a few bytes); what lands past the word is overwritten by
// the next append or cut off at the end. The room grows with the text, up to
// a few KB at a time within the reservation: a short text zero-fills little
// more than itself, and no page a long one never reaches is touched.
struct TextOut {
    std::string bytes;  // size() is length plus the room
    std::size_t length = 0;
};

[[gnu::noinline]] void extend_room(TextOut& out, std::size_t n) {
    out.bytes.resize(grown_size(out.length, n, out.bytes.capacity(), 4096));
}

// Makes room for n more bytes past length.
inline void make_room(TextOut& out, std::size_t n) {
    if (out.bytes.size() - out.length < n) [[unlikely]] extend_room(out, n);
}

// Runs of this many bytes or fewer are copied as this many (see decode_match).
inline constexpr std::size_t SHORT_RUN = 16;

// The most tokens a match copies in one run (see decode_match).
inline constexpr std::size_t MATCH_RUN_TOKENS = TOKENS_PER_CHECK;

inline void append_byte(TextOut& out, char c) {
    make_room(out, 1);
    out.bytes[out.length++] = c;
}

// Appends the text of entry id (below entry_count(texts)) and returns where it
// now lies in out.
std::span<char> append_entry(TextOut& out, const EntryTexts& texts, std::size_t id) {
    const EntryRecord& record = texts.records[id];
    const std::size_t offset = out.length;
    if (record.size != LONG_TEXT) {
        // An inline text fills the first record.size of the record's bytes.
        make_room(out, MAX_INLINE_TEXT);
        std::memcpy(out.bytes.data() + offset, record.bytes.data(), MAX_INLINE_TEXT);
        out.length += record.size;
    } else {
        const std::string_view text = entry_text(texts, id);
        make_room(out, text.size());
        std::memcpy(out.bytes.data() + offset, text.data(), text.size());
        out.length += text.size();
    }
    return {out.bytes.data() + offset, out.length - offset};
}

// A primer's tokens as a match copies them: their records (as TokenList's)
// and the text they index. Empty without a primer.
struct PrimerTokens {
    std::span<const uint64_t> records;
    std::string_view text;
    std::size_t prefix_size = 0;
};

template <class Record>
struct DecoderState {
    StreamModels& models;
    AnsDecoder ans;
    RouterWorkingCopy& router;
    int32_t p2 = 0;
    int32_t p1 = 0;
    TextOut out;
    std::size_t prefix_size = 0;
    std::size_t max_size = SIZE_MAX;
    TokenList<Record>& tokens;
    PrimerTokens primer;
    InterruptPoller poller;
    // A primed stream is of our own making only: its matches never overlap
    // their source, as no encoder's do.
    bool primed = false;
};

template <class Record>
void advance_router(DecoderState<Record>& s, int32_t expert) {
    router_update(s.router, s.p2, s.p1, expert);
    s.p2 = s.p1;
    s.p1 = expert;
}

template <class Record>
void decode_raw_bytes(DecoderState<Record>& s) {
    const uint32_t n = decode_number<LENGTH_LAYOUT>(s.ans, s.models.length_model);
    for (uint32_t i = 0; i < n; ++i) {
        append_byte(s.out, static_cast<char>(decode_symbol<BYTE_LAYOUT>(s.ans, s.models.byte_model)));
    }
}

template <class Record>
void decode_separator(DecoderState<Record>& s) {
    switch (decode_symbol<SEPARATOR_LAYOUT>(s.ans, s.models.separator_model)) {
        case SEP_SPACE: append_byte(s.out, ' '); break;
        case SEP_NONE: break;
        default: decode_raw_bytes(s); break;
    }
}

template <class Record>
void finish_token(DecoderState<Record>& s, int32_t expert_of_token, int32_t router_expert) {
    require_within(s.out.length, s.max_size);
    make_token_room(s.tokens, 1);
    s.tokens.records[s.tokens.count++] = token_record<Record>(s.out.length, expert_of_token);
    advance_router(s, router_expert);
}

template <class Record>
void decode_word(DecoderState<Record>& s, int32_t expert, const EntryTexts& id_to_token,
                 int32_t expert_capacity) {
    const uint32_t index = decode_number<INDEX_LAYOUT>(s.ans, s.models.index_model);
    const int64_t id = int64_t{expert} * expert_capacity + index;
    require(id < static_cast<int64_t>(entry_count(id_to_token)), "word id beyond the vocabulary");
    // Whether a case symbol follows is known from the small bit table, ahead
    // of the word's record, which often has to come from memory.
    const bool cased = entry_is_cased(id_to_token, static_cast<std::size_t>(id));
    const std::span<char> word = append_entry(s.out, id_to_token, static_cast<std::size_t>(id));
    if (cased) {
        // A lower-case word is written as it is spelled in the vocabulary.
        const auto case_class = static_cast<CaseClass>(decode_symbol<CASE_LAYOUT>(s.ans, s.models.case_model));
        if (case_class != CASE_LOWER) apply_case(word, case_class);
    }
    decode_separator(s);
    finish_token(s, expert, expert);
}

// The part of a match that copies the primer's tokens from first on, n of
// them: their bytes are one run of the primer's text.
template <class Record>
[[gnu::noinline]] void copy_primer_tokens(DecoderState<Record>& s, std::size_t first, std::size_t n) {
    const std::span<const uint64_t> records = s.primer.records;
    const std::size_t begin = first == 0 ? s.primer.prefix_size : token_end(records[first - 1]);
    const std::size_t size = token_end(records[first + n - 1]) - begin;
    require_within(s.out.length + size, s.max_size);
    poll(s.poller, static_cast<uint32_t>(std::min<std::size_t>(n, UINT32_MAX)));
    make_room(s.out, size);
    std::memcpy(s.out.bytes.data() + s.out.length, s.primer.text.data() + begin, size);
    // Each copy ends where its source does, moved from the primer's text to
    // the text being rebuilt.
    const std::size_t base = s.out.length;
    s.out.length += size;
    make_token_room(s.tokens, n);
    for (std::size_t i = first; i < first + n; ++i) {
        const uint64_t record = records[i];
        s.tokens.records[s.tokens.count++] =
            token_record<Record>(token_end(record) - begin + base, token_expert(record));
        advance_router(s, token_expert(record));
    }
}

template <class Record>
void decode_match(DecoderState<Record>& s, int64_t token_count) {
    const uint32_t distance = decode_number<DISTANCE_LAYOUT>(s.ans, s.models.distance_model);
    const uint32_t length = decode_number<MATCH_LENGTH_LAYOUT>(s.ans, s.models.match_length_model);
    const std::size_t before = s.tokens.count;
    require(distance >= 1 && distance <= before + s.primer.records.size(),
            "match distance outside the text rebuilt so far");
    require(length >= 1 && int64_t{length} <= token_count - static_cast<int64_t>(before),
            "match runs past the announced token count");
    require(!s.primed || length <= distance, "match overlaps its source");
    std::size_t done = 0;
    if (distance > before) [[unlikely]] {
        // The match starts in the primer, whose tokens come before the
        // text's; it goes on into the text's from its first token.
        const std::size_t from_end = distance - before;
        done = std::min<std::size_t>(length, from_end);
        copy_primer_tokens(s, s.primer.records.size() - from_end, done);
    }
    // The match copies tokens first, first + 1, ... in turn. Up to distance of
    // them were all rebuilt before the match began, so their bytes form one
    // run that is copied at once, and each copy ends where its source does,
    // moved by the run's shift. A longer match goes on with the tokens it has
    // just appended, a run of up to distance tokens at a time, so that the
    // overlap repeats as it should. Runs are cut at MATCH_RUN_TOKENS, which
    // changes nothing in what they copy, so that the text's bound and the
    // interrupt check are met within a run's worth of work however long the
    // match (an overlapping one of distance 1 is a run per token).
    while (done < length) {
        // before + done tokens are rebuilt, distance or more of them.
        const std::size_t from = before + done - distance;
        const std::size_t n = std::min({std::size_t{length} - done, std::size_t{distance}, MATCH_RUN_TOKENS});
        poll(s.poller, static_cast<uint32_t>(n));
        const std::size_t begin = from == 0 ? s.prefix_size : token_end(s.tokens.records[from - 1]);
        const std::size_t size = token_end(s.tokens.records[from + n - 1]) - begin;
        require_within(s.out.length + size, s.max_size);
        // The run ends at or before length, so it never overlaps the room it
        // is copied to.
        make_room(s.out, std::max(size, SHORT_RUN));
        char* const to = s.out.bytes.data() + s.out.length;
        const char* const source = s.out.bytes.data() + begin;
        if (size <= SHORT_RUN) {
            // Most runs are a token or two: SHORT_RUN bytes are moved instead
            // of calling memcpy for a few. Those past the run come from the
            // text or its room (begin + SHORT_RUN <= length + SHORT_RUN, room
            // made above) and land in the room; they go through a local
            // because they may overlap the bytes they are moved to.
            std::array<char, SHORT_RUN> run;
            std::memcpy(run.data(), source, SHORT_RUN);
            std::memcpy(to, run.data(), SHORT_RUN);
        } else {
            std::memcpy(to, source, size);
        }
        const std::size_t shift = s.out.length - begin;
        s.out.length += size;
        // Adding the shift to a record moves its end and keeps its expert. The
        // copies go to [count, count + n), past their sources [from, from + n)
        // since from + n <= before + done = count.
        make_token_room(s.tokens, n);
        Record* const records = s.tokens.records.data();
        for (std::size_t i = from; i < from + n; ++i) {
            const Record record = records[i];
            records[s.tokens.count++] = static_cast<Record>(record + (static_cast<Record>(shift) << 8));
            advance_router(s, token_expert(record));
        }
        done += n;
    }
}

// The tokens of a stream after its prefix, decoded with token records of
// type Record (see TokenList) into s, whose text holds the prefix.
template <class Record>
void decode_tokens(DecoderState<Record>& s, std::size_t token_count, const EntryTexts& id_to_token,
                   const TokenMap& token_to_id, int32_t expert_capacity) {
    // Each token is checked against max_size before its record is written
    // (finish_token, decode_match), so the text never passes it by more than
    // the token that crosses it.
    // The poller counts a token decoded as one unit of work, and a match as
    // the tokens it copies.
    std::size_t low_state_groups = 0;
    while (s.tokens.count < token_count) {
        poll(s.poller);
        // A primed stream's encoder sees to it that its decoder begins at
        // most MAX_LOW_STATE_GROUPS tokens or matches in a state below
        // LOW_STATE_END (which happens only once the payload is read): past
        // that, a stream cut short would go on decoding free tokens up to
        // any count its header claims.
        if (s.primed && s.ans.state < LOW_STATE_END) [[unlikely]] {
            require(++low_state_groups <= MAX_LOW_STATE_GROUPS, "payload exhausted before the last token");
        }
        const int32_t predicted = router_predict(s.router, s.p2, s.p1);
        const int32_t kind = decode_symbol<KIND_LAYOUT>(s.ans, s.models.kind_model);
        if (kind == KIND_PREDICTED) {
            decode_word(s, predicted, id_to_token, expert_capacity);
        } else if (kind == KIND_EXPERT) {
            decode_word(s, decode_symbol(s.ans, s.models.expert_model), id_to_token, expert_capacity);
        } else if (kind == KIND_LITERAL) {
            const std::size_t offset = s.out.length;
            decode_raw_bytes(s);
            // No token is empty, so every token adds to the text: an empty one
            // would let a match grow the token list without producing text.
            require(s.out.length > offset, "empty literal");
            const std::string_view surface(s.out.bytes.data() + offset, s.out.length - offset);
            const int32_t expert = expert_of(surface, token_to_id, expert_capacity);
            decode_separator(s);
            finish_token(s, expert, FALLBACK_EXPERT);
        } else {
            decode_match(s, static_cast<int64_t>(token_count));
        }
        // An encoder's state never reaches zero; a zero state means the payload
        // ran out or was damaged, and would otherwise repeat one symbol forever.
        require(s.ans.state != 0, "payload exhausted before the last token");
    }
}

// Decodes the stream after its two counts (in: the prefix and the payload)
// with token records of type Record, kept in tokens for later calls.
template <class Record>
std::string decode_with(std::string_view packed, std::string_view in, std::size_t token_count,
                        std::size_t prefix_size, DecoderScratch& scratch, TokenList<Record>& tokens,
                        const EntryTexts& id_to_token, const TokenMap& token_to_id, int32_t expert_capacity,
                        std::size_t max_size, const InterruptCheck& interrupt, const PrimedState* primed) {
    tokens.count = 0;
    const std::string_view payload = in.substr(prefix_size);
    DecoderState<Record> s{scratch.models, make_decoder(payload), scratch.router, 0, 0, {},
                           prefix_size, max_size, tokens, {}, make_poller(interrupt), primed != nullptr};
    if (primed != nullptr) {
        s.p2 = primed->p2;
        s.p1 = primed->p1;
        s.primer = {primed->token_records, *primed->text, primed->prefix_size};
        require(well_formed_payload(payload), "payload cut short or malformed");
    }
    require(s.ans.state != 0, "coder state is zero");
    // Reserve only what the input can justify; a damaged count must not cost memory.
    s.tokens.records.reserve(std::min(token_count, packed.size() * 4));
    s.out.bytes.reserve(std::min({packed.size() * 8, std::size_t{1} << 30, max_size}));
    s.out.bytes.assign(in.substr(0, prefix_size));
    s.out.length = s.out.bytes.size();
    decode_tokens(s, token_count, id_to_token, token_to_id, expert_capacity);
    // A primed stream is checked as a whole as well: with every token decoded,
    // its coder must have read the whole payload and come back to where its
    // encoder began. A stream cut short, extended, damaged or decoded from
    // another primed state passes it only by chance.
    if (primed != nullptr) require(coding_began_here(s.ans), "payload does not end where its coding began");
    s.out.bytes.resize(s.out.length);
    return std::move(s.out.bytes);
}

}  // namespace

std::string decode_text(std::string_view packed, const EntryTexts& id_to_token,
                        const TokenMap& token_to_id, const RouterState& router_state, int32_t expert_count,
                        int32_t expert_capacity, std::size_t max_size, const InterruptCheck& interrupt,
                        const PrimedState* primed) {
    if (primed != nullptr && primed->expert_count != expert_count) {
        throw std::invalid_argument("a primed state made for another number of experts");
    }
    if (packed.empty()) return {};
    std::string_view in = packed;
    const auto token_count = static_cast<int32_t>(static_cast<uint32_t>(read_leb128(in)));
    const auto prefix_size = static_cast<int32_t>(static_cast<uint32_t>(read_leb128(in)));
    require(token_count >= 0, "negative token count");
    require(prefix_size >= 0, "negative prefix length");
    require(static_cast<std::size_t>(prefix_size) <= in.size(), "prefix runs past the end of the stream");
    require_within(static_cast<std::size_t>(prefix_size), max_size);

    static ScratchPool<DecoderScratch> pool;
    const ScratchLease lease(pool);
    DecoderScratch& scratch = *lease.scratch;
    if (primed == nullptr) {
        reset_stream_models(scratch.models, expert_count);
    } else {
        scratch.models = primed->models;
    }
    // The router is updated once per token; the reservation is bounded by the
    // table's size whatever count a damaged stream announces.
    reset_working_copy(scratch.router, primed == nullptr ? router_state : primed->router,
                       static_cast<std::size_t>(token_count));
    const auto tokens = static_cast<std::size_t>(token_count);
    const auto prefix = static_cast<std::size_t>(prefix_size);
    if (max_size < NARROW_END) {
        return decode_with(packed, in, tokens, prefix, scratch, scratch.narrow_tokens, id_to_token, token_to_id,
                           expert_capacity, max_size, interrupt, primed);
    }
    return decode_with(packed, in, tokens, prefix, scratch, scratch.wide_tokens, id_to_token, token_to_id,
                       expert_capacity, max_size, interrupt, primed);
}

}  // namespace tavrin
