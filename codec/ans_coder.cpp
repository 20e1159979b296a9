#include "codec/ans_coder.h"

#include <bit>
#include <cmath>
#include <stdexcept>

namespace tavrin {

namespace {

// A dead end is undone by returning to a choice point at most this many
// steps back. The other option of a choice point only moves the state by a few
// units of its lowest digit, and the two codings meet again within a few
// thousand steps (measured: 50 to 4,000), after which the dead end returns;
// older choice points are not worth the work of coding again from them.
constexpr std::size_t BACKTRACK_WINDOW = std::size_t{1} << 16;

// Work (steps coded, counting steps coded again) that finish() may spend on
// all its start states together before it gives up: per recorded step, plus a
// fixed amount so that short streams can try many start states.
constexpr uint64_t WORK_PER_STEP = 64;
constexpr uint64_t WORK_EXTRA = uint64_t{1} << 20;

// Coding a step takes a few nanoseconds: this many come to well under a
// millisecond.
constexpr uint32_t STEPS_PER_CHECK = uint32_t{1} << 16;

// x < STATE_HIGH, as every state the coder hands on is. The usual
// floor(x / freq) * total + x % freq + start, written with one multiplication
// after the division instead of two: x - q * freq + q * total is
// x + q * (total - freq), so the value is the same.
uint64_t code_symbol(uint64_t x, uint64_t start, uint64_t freq, uint64_t total) {
    const uint64_t q = divide(x, static_cast<uint32_t>(freq));
    return x + q * (total - freq) + start;
}

// A step at which both options decode correctly. The coder takes the plain
// option and keeps the other here, to come back to when a later step has none.
struct ChoicePoint {
    std::size_t step;     // index of the recorded step; coding resumes below it
    uint64_t state;       // the state after the other option
    std::size_t words;    // how many words had been emitted before the step
    bool emits;           // whether the other option emits `word`
    uint32_t word;
};

// Codes steps from start, in reverse, into words and the final state. Takes
// the plain option at every step where it decodes; at a dead end (neither
// option decodes) returns to the latest choice point within BACKTRACK_WINDOW.
// Returns false when there is none or when budget runs out.
//
// The budget and the poller are the caller's, carried across start states;
// the loop counts in local copies, which stay in registers (the words' and
// choices' growth calls out of line, after which counters reached through
// references would be read from memory again), and writes them back on
// every way out.
bool code_from(std::span<const CodingStep> steps, uint64_t start, uint64_t& budget, std::vector<uint32_t>& words,
               uint64_t& final_state, FinishStats& stats, InterruptPoller& poller) {
    words.clear();
    std::vector<ChoicePoint> choices;
    uint64_t left = budget;
    InterruptPoller local_poller = poller;
    const auto give_back = [&] {
        budget = left;
        poller = local_poller;
    };
    uint64_t x = start;
    std::size_t i = steps.size();
    while (i > 0) {
        if (left == 0) {
            give_back();
            return false;
        }
        --left;
        poll(local_poller);
        const CodingStep& s = steps[--i];
        // The state after the last coded step is stored whole and read without
        // renormalisation, so that step needs no bound.
        const bool last = i == 0;
        if (s.kind == STEP_BITS) {
            // A bits step can neither fail nor offer a choice: after a word the
            // state is at least 2^(31 - bits) << bits, and without one it must
            // stay below 2^(63 - bits) to avoid overflowing.
            if (x >= STATE_HIGH >> s.bits) {
                words.push_back(static_cast<uint32_t>(x));
                x >>= 32;
            }
            x = (x << s.bits) | s.value;
            continue;
        }
        const uint64_t c = step_start(s);
        const uint64_t f = s.freq;
        const uint64_t m = step_total(s);
        // A divide instruction, though reciprocals are at hand: it depends on
        // the step alone, so it runs beside the state's chain, while a
        // reciprocal of the total (floor((2^63 - 1) / m), plus one for a
        // power of two) costs a second table load per step that misses the
        // cache more often than not, and measured slower.
        const uint64_t q_max = STATE_HIGH / m;
        const uint64_t x_max = q_max * f;
        const bool emits = x >= x_max;
        const uint64_t next = code_symbol(emits ? x >> 32 : x, c, f, m);
        // Cheap tests that rule out a choice point or a dead end at nearly
        // every step. Without a word, emitting one instead needs x >> 32 to
        // code to at least STATE_LOW, so (x >> 32) / f >= STATE_LOW / m. With a
        // word, not emitting stays below STATE_HIGH only if x / f is q_max.
        const bool rare = emits ? next < STATE_LOW || x - x_max < f : x >= ((q_max >> 32) * f) << 32;
        if (!rare || last) {
            if (emits) words.push_back(static_cast<uint32_t>(x));
            x = next;
            continue;
        }
        if (!emits) {
            const uint64_t other = code_symbol(x >> 32, c, f, m);
            if (other >= STATE_LOW) {
                choices.push_back({i, other, words.size(), true, static_cast<uint32_t>(x)});
                ++stats.choice_points;
            }
            x = next;
            continue;
        }
        const uint64_t stay = q_max * m + (x - x_max) + c;  // code_symbol(x) when x / f is q_max
        const bool can_stay = x - x_max < f && stay < STATE_HIGH;
        if (next >= STATE_LOW) {
            if (can_stay) {
                choices.push_back({i, stay, words.size(), false, 0});
                ++stats.choice_points;
            }
            words.push_back(static_cast<uint32_t>(x));
            x = next;
        } else if (can_stay) {
            x = stay;
        } else {
            // The rare case: after the word the state is below STATE_LOW, and
            // the decoder would read the next word one step early.
            ++stats.dead_ends;
            if (choices.empty() || choices.back().step - i > BACKTRACK_WINDOW) {
                give_back();
                return false;
            }
            const ChoicePoint back = choices.back();
            choices.pop_back();
            ++stats.backtracks;
            words.resize(back.words);
            if (back.emits) words.push_back(back.word);
            x = back.state;
            i = back.step;
        }
    }
    give_back();
    final_state = x;
    return true;
}

// A decoder ends in the state its coding started from, so coding may start
// from any state that the decoder's caller accepts as a start (see
// coding_began_here, which knows this sequence). Start states that differ only by less than the first steps'
// frequencies reach the same state once the first word is out, and meet the
// same dead end again (so 2, 3, ... are no use). From above 2^32 at a
// pseudo-random place the whole coding changes (in our measurements it did
// not meet the one from state 1 within millions of steps), for about one word
// more in the payload.
uint64_t start_state(uint64_t attempt) {
    if (attempt == 0) return 1;
    // splitmix64 of the attempt number: a fixed, well-spread sequence.
    uint64_t z = attempt * 0x9E3779B97F4A7C15u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    return (uint64_t{1} << 32) | (z >> 32);
}

// The information the steps carry, in 32-bit words: what every coding of them
// holds, give or take a few words.
double information_words(std::span<const CodingStep> steps, InterruptPoller& poller) {
    double bits = 0;
    for (const CodingStep& s : steps) {
        poll(poller);
        bits += s.kind == STEP_BITS ? s.bits : std::log2(static_cast<double>(step_total(s)) / s.freq);
    }
    return bits / 32;
}

[[noreturn]] void give_up(const std::string& why) {
    throw NoDecodablePayload("ANS finish: no decodable payload found: " + why +
                             "; use a tavrin file (tavrin.open, compress_file_data or the tavrin command), which cuts it into blocks");
}

std::string megabytes(double words) { return std::to_string(std::llround(words * 4 / 1e6)) + " MB"; }

// Appends the payload to out, sized once and written in place.
void append_payload(std::string& out, uint64_t final_state, const std::vector<uint32_t>& words) {
    const int state_bytes = final_state == 0 ? 1 : static_cast<int>(std::bit_width(final_state) + 7) / 8;
    const std::size_t at = out.size();
    out.resize(at + 1 + static_cast<std::size_t>(state_bytes) + 4 * words.size());
    char* p = out.data() + at;
    *p++ = static_cast<char>(state_bytes);
    for (int b = state_bytes - 1; b >= 0; --b) *p++ = static_cast<char>(final_state >> (8 * b));
    // The decoder needs the words in the reverse of the order they were emitted.
    for (auto w = words.rbegin(); w != words.rend(); ++w) {
        for (int b = 3; b >= 0; --b) *p++ = static_cast<char>(*w >> (8 * b));
    }
}

// finish_with_stats, its payload appended to out.
// words is working memory: its contents are replaced.
FinishStats finish_into(std::string& out, const AnsEncoder& encoder, const InterruptCheck& interrupt,
                        uint64_t max_searched_words, std::vector<uint32_t>& words, uint64_t first_attempt = 0) {
    FinishStats stats;
    // At most one word goes out per step, and English text codes at a few bits
    // per step: room for a word per eight steps lets most payloads grow
    // without reallocating, for an eighth of the steps' own memory.
    words.clear();
    words.reserve(encoder.steps.size() / 8 + 8);
    uint64_t final_state = 0;
    uint64_t budget = WORK_PER_STEP * encoder.steps.size() + WORK_EXTRA;
    InterruptPoller poller = make_poller(interrupt, STEPS_PER_CHECK);
    for (uint64_t attempt = first_attempt; budget > 0 && attempt < MAX_START_STATES; ++attempt) {
        stats.start_state = start_state(attempt);
        stats.attempts = attempt + 1;
        if (code_from(encoder.steps, stats.start_state, budget, words, final_state, stats, poller)) {
            stats.words = words.size();
            append_payload(out, final_state, words);
            return stats;
        }
        if (attempt == first_attempt) {
            const double payload_words = information_words(encoder.steps, poller);
            if (payload_words > static_cast<double>(max_searched_words)) {
                give_up("text too long for one tavrin stream (a payload of about " + megabytes(payload_words) +
                        "; a decodable coding is searched for up to " +
                        megabytes(static_cast<double>(max_searched_words)) + ")");
            }
        }
    }
    give_up(budget > 0 ? "the search ran out of start states" : "the search ran out of its work budget");
}

}  // namespace

FinishResult finish_with_stats(const AnsEncoder& encoder, const InterruptCheck& interrupt,
                               uint64_t max_searched_words) {
    FinishResult result;
    std::vector<uint32_t> words;
    result.stats = finish_into(result.payload, encoder, interrupt, max_searched_words, words);
    return result;
}

std::string finish(const AnsEncoder& encoder, const InterruptCheck& interrupt) {
    return finish_with_stats(encoder, interrupt).payload;
}

void append_finish(std::string& out, const AnsEncoder& encoder, std::vector<uint32_t>& words,
                   const InterruptCheck& interrupt, bool from_state_one) {
    finish_into(out, encoder, interrupt, MAX_SEARCHED_WORDS, words, from_state_one ? 0 : 1);
}

std::size_t low_state_groups(std::span<const CodingStep> steps, std::span<const std::size_t> last_starts) {
    // Coding from state 1 meets no word and no choice below LOW_STATE_END
    // (a word goes out only from states near 2^63), so the plain rule alone
    // gives the states there, and they never shrink.
    uint64_t x = 1;
    std::size_t end = steps.size();
    std::size_t groups = 0;
    for (auto start = last_starts.rbegin(); start != last_starts.rend(); ++start) {
        for (std::size_t i = end; i > *start && x < LOW_STATE_END;) {
            const CodingStep& s = steps[--i];
            x = s.kind == STEP_BITS ? x << s.bits | s.value : code_symbol(x, step_start(s), s.freq, step_total(s));
        }
        if (x >= LOW_STATE_END) break;
        ++groups;
        end = *start;
    }
    return groups;
}

bool well_formed_payload(std::string_view payload) {
    if (payload.empty()) return false;
    const auto state_bytes = static_cast<uint8_t>(payload.front());
    return state_bytes >= 1 && state_bytes <= 8 && payload.size() > state_bytes && payload[1] != 0 &&
           (payload.size() - 1 - state_bytes) % 4 == 0;
}

bool coding_began_here(const AnsDecoder& decoder) {
    if (decoder.position != decoder.input.size()) return false;
    if (decoder.state == 1) return true;
    // Every later start state lies in [2^32, 2^33), so only a state there is
    // looked for among them.
    if (decoder.state >> 32 != 1) return false;
    for (uint64_t attempt = 1; attempt < MAX_START_STATES; ++attempt) {
        if (start_state(attempt) == decoder.state) return true;
    }
    return false;
}

AnsDecoder make_decoder(std::string_view payload) {
    AnsDecoder decoder;
    decoder.input = payload;
    if (payload.empty()) return decoder;
    const uint8_t state_bytes = ans_detail::next_byte(decoder);
    decoder.state = 0;
    for (int b = 0; b < state_bytes; ++b) decoder.state = (decoder.state << 8) | ans_detail::next_byte(decoder);
    return decoder;
}

}  // namespace tavrin
