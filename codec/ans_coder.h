// rANS entropy coder with a 64-bit state and 32-bit renormalisation words.
//
// Read this first:
// - rANS is last-in, first-out. The encoder only records its steps; finish()
//   codes them from the last to the first, and the decoder then returns them
//   in the order they were recorded.
// - finish() produces its output backwards. The payload is: one byte n
//   (1..8), the final state in n bytes (most significant first), then the
//   32-bit words (most significant byte first), the last emitted first.
// - Renormalisation bounds: the decoder reads a word whenever its state is
//   below 2^31 and input remains. The encoder emits a word before a symbol
//   when x >= floor(2^63 / total) * freq, before a bit field when
//   x >= 2^63 >> bits, so every state stays below 2^63 and at most one word
//   goes out per step.
// - Coding starts from state 1, not from 2^31, so early states are small: the
//   final state is written with its own byte count, and the decoder leaves its
//   state small once the input is used up. A decoder that has read every word
//   ends in the state its encoder began in (1, or another start state, below),
//   which a caller may check (coding_began_here); a plain stream's decoder
//   does not.
// - Totals are not powers of two, so that rule can leave a state below 2^31
//   right after a word (a dead end, about once in 2 to 10 million words); the
//   decoder would then read the next word one step early. finish() detects it
//   and codes differently (see ans_coder.cpp). A stream that meets no dead end
//   is coded by the rule alone, from state 1. The search for another coding
//   costs whole passes over the steps and grows quickly with the payload's
//   length, so it is run only for payloads of at most MAX_SEARCHED_WORDS.
// - Raw bit fields (1..30 bits) are mixed into the same state.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "codec/divide.h"
#include "codec/frequency_model.h"
#include "text/interrupt.h"

namespace tavrin {

// The decoder reads a word whenever its state is below STATE_LOW and input
// remains, so every state the encoder hands back across a word boundary must
// be at least STATE_LOW. STATE_HIGH bounds every state but the final one: one
// word shifted out of a state below it leaves less than STATE_LOW.
inline constexpr uint64_t STATE_LOW = uint64_t{1} << 31;
inline constexpr uint64_t STATE_HIGH = uint64_t{1} << 63;

// One recorded step in 8 bytes: a long text records millions of them. Model
// totals stay below 2^14, so a symbol's start and total share one word.
struct CodingStep {
    uint32_t value;  // symbol: start | total << 16; bits: the bits, right-aligned
    uint16_t freq;   // symbol: its count
    uint8_t bits;    // bits: how many, 1..30
    uint8_t kind;    // STEP_SYMBOL or STEP_BITS
};

inline constexpr uint8_t STEP_SYMBOL = 0;
inline constexpr uint8_t STEP_BITS = 1;

constexpr uint32_t step_start(const CodingStep& s) { return s.value & 0xFFFFu; }
constexpr uint32_t step_total(const CodingStep& s) { return s.value >> 16; }

struct AnsEncoder {
    std::vector<CodingStep> steps;
};

// encode_symbol, encode_bits and encode_number, like decode_symbol and
// decode_number below, run for every symbol coded: they are defined at the
// end of this header, where the codec's loops can inline them, so that each
// call site works with one model and its branches are the same every time.

// Records symbol s of model (with the counts before s is counted), then counts it.
inline void encode_symbol(AnsEncoder& encoder, FrequencyModel& model, int32_t s);
// Records value (0 <= value < 2^bits) as bits raw bits, 1 <= bits <= 30.
inline void encode_bits(AnsEncoder& encoder, uint32_t value, int32_t bits);
// Records value >= 0 as its bit length k through model (0 for 0), then the
// k - 1 bits below its leading one. A model of m symbols carries 0..2^(m-1)-1.
inline void encode_number(AnsEncoder& encoder, uint32_t value, FrequencyModel& model);
// Codes every recorded step and returns the payload (see finish_with_stats).
std::string finish(const AnsEncoder& encoder, const InterruptCheck& interrupt = {});
// Appends finish()'s payload to out: a caller that writes a header first gets
// header and payload in one string, with no copy of the payload. words is
// working memory for the renormalisation words, which a caller coding many
// texts keeps from call to call; its contents are replaced. With
// from_state_one false, coding never starts from state 1 (see
// low_state_groups).
void append_finish(std::string& out, const AnsEncoder& encoder, std::vector<uint32_t>& words,
                   const InterruptCheck& interrupt = {}, bool from_state_one = true);

// Below LOW_STATE_END, which is at least every model's total, a symbol step
// can leave the state as it is: coding a symbol of cumulative count 0 from a
// state x below its count gives x again, so the symbol costs no bits. That
// is how coding from state 1 spends nothing on a text's likeliest last
// tokens. At or above it, every symbol step and every bit field changes the
// state. A decoder that has read all its payload and stands below it can
// therefore go on decoding such symbols forever; a decoder that refuses more
// than MAX_LOW_STATE_GROUPS groups of steps begun there (see
// low_state_groups) stops such a stream early.
inline constexpr uint64_t LOW_STATE_END = RESCALE_CEILING;
inline constexpr std::size_t MAX_LOW_STATE_GROUPS = 1;

// The steps split into groups (a caller's unit: a coded token or match),
// last_starts the indices at which the last few groups begin, ascending.
// Returns how many of those groups a decoder would begin in a state below
// LOW_STATE_END if the steps were coded from state 1 (the groups that end the
// steps, and nothing but them: the decoder's state only grows from group to
// group going back from the end). Coding from any other start state, a
// decoder begins none there.
std::size_t low_state_groups(std::span<const CodingStep> steps, std::span<const std::size_t> last_starts);

// How finish() reached its payload. A stream whose coding never meets a dead
// end is coded from start state 1 with the plain renormalisation rule.
struct FinishStats {
    uint64_t start_state = 1;    // the state the coding started from
    uint64_t attempts = 1;       // start states tried
    uint64_t words = 0;          // renormalisation words in the payload
    uint64_t dead_ends = 0;      // steps where neither option would decode
    uint64_t choice_points = 0;  // steps where both options would decode
    uint64_t backtracks = 0;     // returns to a choice point
};

struct FinishResult {
    std::string payload;
    FinishStats stats;
};

// The longest payload, in 32-bit words (32 MiB), for which finish() searches
// for another coding when the plain one meets a dead end it cannot undo.
// A dead end comes about once in 2 to 10 million words (measured: random
// digits 2.3 million, English prose 5.8 million, random letters 10 million),
// and the search restarts at every one it cannot undo, so a payload of W words
// costs about (e^(W r) - 1) / (W r) passes at a rate r: at this length about
// 10 passes at the highest rate, 2 for English prose (a text of some 110 MB).
// Beyond it the expected work grows exponentially (100 MB of random letters,
// a payload of 20.7 million words, took 34 start states and 11 passes), and
// finish() gives up at the first such dead end rather than search for
// minutes. A payload of any length that meets no dead end is coded in one
// pass.
inline constexpr uint64_t MAX_SEARCHED_WORDS = uint64_t{1} << 23;

// What finish() throws when it finds no decodable payload. A shorter text has
// a shorter payload, which the search handles, so a caller that can cut the
// text (the writer of tavrin files) catches this and codes the pieces.
struct NoDecodablePayload : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// finish() with its statistics. Throws NoDecodablePayload (a
// std::runtime_error starting "ANS finish: no decodable payload found") when
// the plain coding meets a dead end it cannot undo and the payload would be
// longer than max_searched_words, or when the search runs out of its work budget (some 64 passes over the steps).
// Polls interrupt about every millisecond of coding.
FinishResult finish_with_stats(const AnsEncoder& encoder, const InterruptCheck& interrupt = {},
                               uint64_t max_searched_words = MAX_SEARCHED_WORDS);

// finish() tries start states in a fixed sequence: 1 first, then, only after
// a dead end that no choice undoes, at most MAX_START_STATES - 1 others, each
// above 2^32. A payload that needs more is refused (NoDecodablePayload); no
// text has come near it, since each further start state is needed only after
// another dead end, about once in millions of words.
inline constexpr uint64_t MAX_START_STATES = 4096;

struct AnsDecoder {
    uint64_t state = 1;
    std::string_view input;  // the payload, owned by the caller
    std::size_t position = 0;
};

// Reads the final state from the front of payload (an empty payload gives
// state 1). Bytes past the end read as zero.
AnsDecoder make_decoder(std::string_view payload);

// Whether payload has the shape finish() gives it: a byte n of 1 to 8, n
// bytes of the final state, the first of them not zero (finish() writes a
// state in as few bytes as it needs, and no state it writes is zero), then
// whole 32-bit words.
bool well_formed_payload(std::string_view payload);

// Whether a decoder that has decoded every step of its payload stands where
// its encoder began: every byte of the payload read, and the state one of
// finish()'s start states. True for every payload that finish() writes,
// decoded with the same models; a payload cut short, extended or decoded
// with other models passes only by chance.
bool coding_began_here(const AnsDecoder& decoder);
// L, when not ANY_LAYOUT, is the model's layout (layout_for its size), which
// spares each symbol the tests of the model's width and groups.
template <ModelLayout L = ANY_LAYOUT>
inline int32_t decode_symbol(AnsDecoder& decoder, FrequencyModel& model);
template <ModelLayout L = ANY_LAYOUT>
inline uint32_t decode_number(AnsDecoder& decoder, FrequencyModel& model);

// Definitions of the per-symbol functions. All five are inlined even where the
// compiler's size limits would keep one shared copy: in a shared copy the
// model-size branches of all call sites meet and mispredict.

[[gnu::always_inline]] inline void encode_symbol(AnsEncoder& encoder, FrequencyModel& model, int32_t s) {
    const auto start = static_cast<uint32_t>(cumulative(model, s));
    const auto total = static_cast<uint32_t>(model.total);
    const auto freq = static_cast<uint16_t>(count(model, s));
    // The model is counted before the step is stored: the step's byte fields
    // may alias anything, so after the store the model would be read again.
    update(model, s);
    encoder.steps.push_back({start | total << 16, freq, 0, STEP_SYMBOL});
}

[[gnu::always_inline]] inline void encode_bits(AnsEncoder& encoder, uint32_t value, int32_t bits) {
    encoder.steps.push_back({value, 0, static_cast<uint8_t>(bits), STEP_BITS});
}

[[gnu::always_inline]] inline void encode_number(AnsEncoder& encoder, uint32_t value, FrequencyModel& model) {
    const auto k = static_cast<int32_t>(std::bit_width(value));
    encode_symbol(encoder, model, k);
    if (k >= 2) encode_bits(encoder, value & ((uint32_t{1} << (k - 1)) - 1), k - 1);
}

namespace ans_detail {

inline uint8_t next_byte(AnsDecoder& decoder) {
    if (decoder.position >= decoder.input.size()) return 0;
    return static_cast<uint8_t>(decoder.input[decoder.position++]);
}

inline void renormalise(AnsDecoder& decoder) {
    while (decoder.state < STATE_LOW && decoder.position < decoder.input.size()) {
        uint32_t w = 0;
        if (decoder.input.size() - decoder.position >= 4) {
            // A whole word remains: four bytes with no test each, which the
            // compiler makes one load and a byte swap.
            const auto* bytes = reinterpret_cast<const unsigned char*>(decoder.input.data() + decoder.position);
            w = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]};
            decoder.position += 4;
        } else {
            for (int b = 0; b < 4; ++b) w = (w << 8) | next_byte(decoder);
        }
        decoder.state = (decoder.state << 32) | w;
    }
}

}  // namespace ans_detail

template <ModelLayout L>
[[gnu::always_inline]] inline int32_t decode_symbol(AnsDecoder& decoder, FrequencyModel& model) {
    const auto total = static_cast<uint64_t>(model.total);
    // Every state an encoder writes is below STATE_HIGH, and decoding only
    // lowers a state or refills one that is below STATE_LOW; a damaged stream
    // can start higher, and takes the divide instruction until it is not.
    const uint64_t q = decoder.state < STATE_HIGH ? divide(decoder.state, static_cast<uint32_t>(total))
                                                  : decoder.state / total;
    // The remainder of a division by the total: below it, as
    // find_symbol_below_total needs.
    const uint64_t slot = decoder.state - q * total;
    const SymbolSlot found = find_symbol_below_total<L>(model, static_cast<int32_t>(slot));
    decoder.state = static_cast<uint64_t>(found.count) * q + slot - static_cast<uint64_t>(found.cumulative);
    update<L>(model, found.symbol);
    ans_detail::renormalise(decoder);
    return found.symbol;
}

template <ModelLayout L>
[[gnu::always_inline]] inline uint32_t decode_number(AnsDecoder& decoder, FrequencyModel& model) {
    const int32_t k = decode_symbol<L>(decoder, model);
    if (k <= 1) return static_cast<uint32_t>(k);
    const int32_t bits = k - 1;
    const auto low = static_cast<uint32_t>(decoder.state & ((uint64_t{1} << bits) - 1));
    decoder.state >>= bits;
    ans_detail::renormalise(decoder);
    return (uint32_t{1} << bits) | low;
}

}  // namespace tavrin
