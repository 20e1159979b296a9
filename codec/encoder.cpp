#include "codec/encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <span>
#include <stdexcept>
#include <type_traits>

#include "codec/ans_coder.h"
#include "codec/packed_stream.h"
#include "codec/phrase_cache.h"
#include "codec/scratch.h"
#include "text/case_model.h"
#include "text/tokenizer.h"

namespace tavrin {
namespace {

constexpr uint32_t SPACE_NONE = 0;
constexpr uint32_t SPACE_BLANK = 1;

// What the encoder needs of a distinct surface.
struct SurfaceInfo {
    std::string_view bytes;
    int32_t id;             // vocabulary id of the lower-case form; -1 when unknown or mixed case
    CaseClass case_class;
    bool cased;             // holds an ASCII letter
    int32_t expert;         // expert_of the surface
};

// Numbers for the distinct surfaces and separators of one text, so that the
// phrase cache compares tokens as two integers. Surface numbers are the
// tokenizer's; a number may stand for a surface that no token has (a cut
// word, the beginning of a phrase), which costs only its SurfaceInfo.
struct TokenNumbers {
    SurfaceTable table;
    std::vector<SurfaceInfo> surfaces;  // by surface number, once the text is tokenized
    TextNumbers space_number;
    std::vector<std::string_view> spaces{"", " "};  // the two common separators are 0 and 1
};

// Short texts hold mostly distinct surfaces, so room for one per expected
// token, up to a limit, spares the rehashes of a growing map; in longer texts
// repeats make the distinct surfaces grow more slowly than the tokens.
void reset_token_numbers(TokenNumbers& numbers, std::size_t expected_tokens) {
    constexpr std::size_t RESERVED_SURFACES = 1024;
    reset_surface_table(numbers.table, std::min(expected_tokens, RESERVED_SURFACES));
    numbers.surfaces.clear();
    reset_text_numbers(numbers.space_number, 0);
    numbers.spaces.assign({"", " "});
}

// number_space for a separator other than none or one blank.
uint32_t number_other_space(TokenNumbers& numbers, std::string_view space_after) {
    const TextNumber found = number_text(numbers.space_number, space_after, static_cast<uint32_t>(numbers.spaces.size()));
    if (found.added) numbers.spaces.push_back(space_after);
    return found.slot->number;
}

// Most tokens end in one blank or in none, which have fixed numbers and are
// told by their size and first byte without a lookup.
inline uint32_t number_space(TokenNumbers& numbers, std::string_view space_after) {
    if (space_after.empty()) return SPACE_NONE;
    if (space_after.size() == 1 && space_after[0] == ' ') return SPACE_BLANK;
    return number_other_space(numbers, space_after);
}

// length_model carries at most MAX_CODED_LENGTH bytes for a literal surface or
// a spelled-out separator. Longer runs are cut into pieces the stream can
// carry, without changing the text they rebuild: a surface into consecutive
// surfaces with empty separators, a separator into a first part that stays a
// separator and further parts that become tokens of their own (spelled out
// as literals; the decoder takes a literal's bytes as they come).
void append_key(std::vector<TokenKey>& keys, TokenNumbers& numbers, const NumberedToken& numbered,
                const TokenMap& token_to_id) {
    const Token& token = numbered.token;
    if (token.surface.size() <= MAX_CODED_LENGTH && token.space_after.size() <= MAX_CODED_LENGTH) {
        keys.push_back({numbered.surface, number_space(numbers, token.space_after)});
        return;
    }
    const auto add = [&](std::string_view surface, std::string_view space) {
        keys.push_back({surface_number(numbers.table, surface, token_to_id), number_space(numbers, space)});
    };
    std::string_view surface = token.surface;
    while (surface.size() > MAX_CODED_LENGTH) {
        add(surface.substr(0, MAX_CODED_LENGTH), {});
        surface.remove_prefix(MAX_CODED_LENGTH);
    }
    std::string_view space = token.space_after;
    const std::size_t kept = std::min(space.size(), MAX_CODED_LENGTH);
    add(surface, space.substr(0, kept));
    space.remove_prefix(kept);
    while (!space.empty()) {
        const std::size_t piece = std::min(space.size(), MAX_CODED_LENGTH);
        add(space.substr(0, piece), {});
        space.remove_prefix(piece);
    }
}

// The encoder's view of every surface the tokenizer numbered.
void describe_surfaces(TokenNumbers& numbers, const EntryTexts& entries, int32_t expert_capacity) {
    numbers.surfaces.clear();
    numbers.surfaces.reserve(numbers.table.facts.size());
    for (const SurfaceFacts& facts : numbers.table.facts) {
        const auto case_class = static_cast<CaseClass>(facts.case_class);
        const int32_t id = case_class == CASE_MIXED ? -1 : facts.folded_id;
        // A word's entry is its surface lowered, which turns letters into
        // letters and leaves every other byte as it is: the entry's bit tells
        // whether the surface holds a letter.
        const bool cased = id >= 0 ? entry_is_cased(entries, static_cast<std::size_t>(id)) : is_cased(facts.bytes);
        numbers.surfaces.push_back({facts.bytes, id, case_class, cased, id < 0 ? FALLBACK_EXPERT : id / expert_capacity});
    }
}

// The working memory of encode_text that outlives a call (see codec/scratch.h).
struct EncoderScratch {
    TokenNumbers numbers;
    std::vector<TokenKey> keys;
    StreamModels models;
    AnsEncoder ans;
    std::vector<uint32_t> payload_words;  // append_finish's working memory
    RouterWorkingCopy router;
    PhraseCache cache;
    // After a primer: the call's surface and separator numbers in the
    // primer's numbering, its keys so numbered, and where their candidates
    // lie in the primer's tables.
    std::vector<uint32_t> surfaces_in_primer;
    std::vector<uint32_t> spaces_in_primer;
    std::vector<TokenKey> keys_in_primer;
    std::vector<PrimerLookup> primer_lookups;
};

bool holds_much(const EncoderScratch& scratch) { return scratch.keys.capacity() > KEPT_TOKENS; }

// Where the last few groups of steps began: one group per token coded and
// per match, the unit a primed stream's decoder counts (low_state_groups).
struct LastGroupStarts {
    std::array<std::size_t, MAX_LOW_STATE_GROUPS + 1> ring{};
    std::size_t count = 0;
};

// The group starts, oldest first.
std::vector<std::size_t> group_starts_in_order(const LastGroupStarts& last) {
    const std::size_t n = std::min(last.count, last.ring.size());
    std::vector<std::size_t> starts;
    for (std::size_t k = last.count - n; k < last.count; ++k) starts.push_back(last.ring[k % last.ring.size()]);
    return starts;
}

// A coder that counts each symbol in its model as AnsEncoder does and records
// nothing: coding a primer keeps only the state it leaves, so its steps
// (8 bytes each, one or more per byte of a primer of unknown words) would be
// memory that nothing reads.
struct ModelsOnly {};

inline void encode_symbol(ModelsOnly&, FrequencyModel& model, int32_t s) { update(model, s); }
inline void encode_number(ModelsOnly&, uint32_t value, FrequencyModel& model) {
    update(model, static_cast<int32_t>(std::bit_width(value)));
}

// Coder is AnsEncoder, or ModelsOnly for a primer.
template <class Coder>
struct EncoderState {
    StreamModels& models;
    Coder& ans;
    RouterWorkingCopy& router;
    int32_t p2 = 0;
    int32_t p1 = 0;
    LastGroupStarts* groups = nullptr;  // kept for a primed stream only
};

template <class Coder>
void advance_router(EncoderState<Coder>& s, int32_t expert) {
    router_update(s.router, s.p2, s.p1, expert);
    s.p2 = s.p1;
    s.p1 = expert;
}

template <class Coder>
void encode_raw_bytes(EncoderState<Coder>& s, std::string_view bytes) {
    encode_number(s.ans, static_cast<uint32_t>(bytes.size()), s.models.length_model);
    for (const char b : bytes) encode_symbol(s.ans, s.models.byte_model, static_cast<unsigned char>(b));
}

template <class Coder>
void encode_separator(EncoderState<Coder>& s, const TokenNumbers& numbers, uint32_t space) {
    if (space == SPACE_BLANK) {
        encode_symbol(s.ans, s.models.separator_model, SEP_SPACE);
    } else if (space == SPACE_NONE) {
        encode_symbol(s.ans, s.models.separator_model, SEP_NONE);
    } else {
        encode_symbol(s.ans, s.models.separator_model, SEP_BYTES);
        encode_raw_bytes(s, numbers.spaces[space]);
    }
}

// Codes the tokens from position begin on into s.ans; search(position) is
// the phrase cache's step there (limit_cache, then find_match). This loop
// runs once per token and the functions it calls (encode_symbol with the
// model's counting, the steps' growth, router_update) once or more per
// token: flatten inlines them all here. Left to its size limits the compiler
// keeps one shared copy of each, called for every symbol, where the
// model-size branches of all call sites meet. Calls into other files
// (find_match, the router's and the models' rare steps) stay calls.
template <class Coder, class Search>
[[gnu::flatten]] void code_tokens(EncoderState<Coder>& s, Search&& search, std::span<const TokenKey> keys, int32_t begin,
                                  const TokenNumbers& numbers, int32_t expert_capacity, InterruptPoller& poller) {
    const auto token_count = static_cast<int32_t>(keys.size());
    for (int32_t position = begin; position < token_count;) {
        poll(poller);
        if constexpr (std::is_same_v<Coder, AnsEncoder>) {
            if (s.groups != nullptr) s.groups->ring[s.groups->count++ % s.groups->ring.size()] = s.ans.steps.size();
        }
        const PhraseMatch match = search(position);
        if (match.length > 0) {
            encode_symbol(s.ans, s.models.kind_model, KIND_MATCH);
            encode_number(s.ans, static_cast<uint32_t>(match.distance), s.models.distance_model);
            encode_number(s.ans, static_cast<uint32_t>(match.length), s.models.match_length_model);
            // The router learns every covered token as if it had been coded.
            for (int32_t i = 0; i < match.length; ++i) {
                advance_router(s, numbers.surfaces[keys[static_cast<std::size_t>(position + i)].surface].expert);
            }
            position += match.length;
            continue;
        }

        const TokenKey key = keys[static_cast<std::size_t>(position)];
        const SurfaceInfo& info = numbers.surfaces[key.surface];
        const int32_t predicted = router_predict(s.router, s.p2, s.p1);
        const int32_t index = info.id < 0 ? 0 : info.id % expert_capacity;
        if (info.id >= 0 && index <= MAX_CODED_INDEX) {
            if (info.expert == predicted) {
                encode_symbol(s.ans, s.models.kind_model, KIND_PREDICTED);
            } else {
                encode_symbol(s.ans, s.models.kind_model, KIND_EXPERT);
                encode_symbol(s.ans, s.models.expert_model, info.expert);
            }
            encode_number(s.ans, static_cast<uint32_t>(index), s.models.index_model);
            if (info.cased) encode_symbol(s.ans, s.models.case_model, info.case_class);
            advance_router(s, info.expert);
        } else {
            // Unknown, irregularly cased, or at an index the stream cannot carry.
            encode_symbol(s.ans, s.models.kind_model, KIND_LITERAL);
            encode_raw_bytes(s, info.bytes);
            advance_router(s, FALLBACK_EXPERT);
        }
        encode_separator(s, numbers, key.space);
        ++position;
    }
}

// The plain phrase search of one sequence of keys.
auto plain_search(PhraseCache& cache, std::span<const TokenKey> keys) {
    return [&cache, keys](int32_t position) {
        limit_cache(cache);
        return find_match(cache, keys, position);
    };
}

// Numbers keys the primer's way (see PrimedSearch::as_primer), in scratch.
std::span<const TokenKey> number_as_primer(EncoderScratch& scratch, const PrimedState& primed) {
    const TokenNumbers& numbers = scratch.numbers;
    const auto in_primer = [](uint32_t number) { return number == NO_TEXT_NUMBER ? NO_PRIMER_NUMBER : number; };
    scratch.surfaces_in_primer.clear();
    for (const SurfaceInfo& info : numbers.surfaces) {
        scratch.surfaces_in_primer.push_back(in_primer(find_text_number(primed.surfaces, info.bytes)));
    }
    scratch.spaces_in_primer.assign({SPACE_NONE, SPACE_BLANK});
    for (std::size_t i = 2; i < numbers.spaces.size(); ++i) {
        scratch.spaces_in_primer.push_back(in_primer(find_text_number(primed.spaces, numbers.spaces[i])));
    }
    scratch.keys_in_primer.clear();
    scratch.keys_in_primer.reserve(scratch.keys.size());
    for (const TokenKey key : scratch.keys) {
        scratch.keys_in_primer.push_back({scratch.surfaces_in_primer[key.surface], scratch.spaces_in_primer[key.space]});
    }
    return scratch.keys_in_primer;
}

// Tokenizes text into keys, numbering its surfaces and separators in
// numbers, which may hold those of texts tokenized before (which must
// outlive numbers' use); returns the text's leading whitespace.
std::string_view append_keys(std::vector<TokenKey>& keys, TokenNumbers& numbers, std::string_view text,
                             const TokenMap& token_to_id, const InterruptCheck& interrupt) {
    TokenCursor cursor = start_tokens(text, interrupt);
    InterruptPoller poller = make_poller(interrupt);
    NumberedToken token;
    while (next_token(cursor, numbers.table, token_to_id, token)) {
        poll(poller);
        append_key(keys, numbers, token, token_to_id);
    }
    if (keys.size() > static_cast<std::size_t>(INT32_MAX)) {
        throw std::length_error("text has more tokens than a tavrin stream can carry");
    }
    return cursor.leading_space;
}

// groups: where the last groups of a primed stream's steps began, or none
// for a plain stream. A primed stream whose decoder would begin more than
// MAX_LOW_STATE_GROUPS groups below LOW_STATE_END, which its decoder refuses,
// is coded from another start state, for about four bytes more.
std::string finish_stream(std::size_t token_count, std::string_view leading_space, const AnsEncoder& ans,
                          std::vector<uint32_t>& payload_words, const InterruptCheck& interrupt,
                          const LastGroupStarts* groups = nullptr) {
    std::string packed;
    append_leb128(packed, token_count);
    append_leb128(packed, leading_space.size());
    packed.append(leading_space);
    const bool from_state_one =
        groups == nullptr || low_state_groups(ans.steps, group_starts_in_order(*groups)) <= MAX_LOW_STATE_GROUPS;
    append_finish(packed, ans, payload_words, interrupt, from_state_one);
    return packed;
}

}  // namespace

std::string encode_text(std::string_view text, const TokenMap& token_to_id, const RouterState& router_state,
                        int32_t expert_count, int32_t expert_capacity, const InterruptCheck& interrupt,
                        const PrimedState* primed) {
    if (primed != nullptr && primed->expert_count != expert_count) {
        throw std::invalid_argument("a primed state made for another number of experts");
    }
    static ScratchPool<EncoderScratch> pool;
    const ScratchLease lease(pool);
    EncoderScratch& scratch = *lease.scratch;
    TokenNumbers& numbers = scratch.numbers;
    // About one token per five or six bytes of prose.
    const std::size_t expected_tokens = text.size() / 5 + 1;
    reset_token_numbers(numbers, expected_tokens);
    std::vector<TokenKey>& keys = scratch.keys;
    keys.clear();
    keys.reserve(expected_tokens);
    // Tokens go straight to their keys: the surface and separator bytes are
    // in numbers, so no list of tokens is kept.
    const std::string_view leading_space = append_keys(keys, numbers, text, token_to_id, interrupt);
    if (keys.empty() && leading_space.empty()) return {};
    InterruptPoller poller = make_poller(interrupt);
    describe_surfaces(numbers, *token_to_id.texts, expert_capacity);
    // Coding needs neither the tokenizer's table nor room for more keys. The
    // memory of a long text is not kept for the next call (holds_much), so it
    // is freed here rather than at the end, where it would add to the coding
    // steps' at the call's peak.
    if (holds_much(scratch)) {
        numbers.table = SurfaceTable{};
        keys.shrink_to_fit();
    }

    // The router is updated once per token.
    if (primed == nullptr) {
        reset_stream_models(scratch.models, expert_count);
    } else {
        scratch.models = primed->models;
    }
    reset_working_copy(scratch.router, primed == nullptr ? router_state : primed->router, keys.size());
    scratch.ans.steps.clear();
    EncoderState<AnsEncoder> s{scratch.models, scratch.ans, scratch.router};
    LastGroupStarts groups;
    if (primed != nullptr) {
        s.p2 = primed->p2;
        s.p1 = primed->p1;
        s.groups = &groups;
    }
    s.ans.steps.reserve(keys.size() * 4);
    PhraseCache& cache = scratch.cache;
    reset_phrase_cache(cache, numbers.surfaces.size(), keys.size());
    if (primed == nullptr) {
        code_tokens(s, plain_search(cache, keys), keys, 0, numbers, expert_capacity, poller);
    } else {
        const std::span<const TokenKey> as_primer = number_as_primer(scratch, *primed);
        look_up_primer(primed->phrases, as_primer, scratch.primer_lookups);
        PrimedSearch search{&primed->phrases, as_primer, scratch.primer_lookups};
        const auto primed_search = [&cache, &search, &keys](int32_t position) {
            limit_cache(cache, search);
            return find_match(cache, search, keys, position);
        };
        code_tokens(s, primed_search, keys, 0, numbers, expert_capacity, poller);
    }
    return finish_stream(keys.size(), leading_space, s.ans, scratch.payload_words, interrupt,
                         primed == nullptr ? nullptr : &groups);
}

PrimedState make_primed_state(std::string primer, const TokenMap& token_to_id, const RouterState& router_state,
                              int32_t expert_count, int32_t expert_capacity, const InterruptCheck& interrupt) {
    PrimedState primed;
    primed.expert_count = expert_count;
    primed.text = std::make_unique<const std::string>(std::move(primer));
    const std::string_view text = *primed.text;
    // Token ends are kept in 56 bits and positions in 31.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("primer too long");

    TokenNumbers numbers;
    reset_token_numbers(numbers, text.size() / 5 + 1);
    // Every token holds a byte at least, so the keys never outgrow this room;
    // growing by doubling instead would hold up to three times the keys at
    // once. The pages that no key reaches are never touched.
    std::vector<TokenKey> keys;
    keys.reserve(text.size());
    const std::string_view leading_space = append_keys(keys, numbers, text, token_to_id, interrupt);
    describe_surfaces(numbers, *token_to_id.texts, expert_capacity);
    // Of the tokenizer's table only the surface numbers are kept, and
    // nothing else of it is needed past describe_surfaces (the surfaces'
    // bytes lie in the text): held through the coding, its facts would cost
    // some 40 bytes per distinct word and its working memory for cutting
    // words 16 bytes per byte of the longest. The keys are kept in a room of
    // their size.
    primed.surfaces = std::move(numbers.table.numbers);
    numbers.table = SurfaceTable{};
    keys.shrink_to_fit();

    // The primer is coded as encode_text would code it alone; only the state
    // it leaves is kept.
    reset_stream_models(primed.models, expert_count);
    RouterWorkingCopy router = make_working_copy(router_state, keys.size());
    ModelsOnly models_only;
    EncoderState<ModelsOnly> s{primed.models, models_only, router};
    PhraseCache cache;
    reset_phrase_cache(cache, numbers.surfaces.size(), keys.size());
    InterruptPoller poller = make_poller(interrupt);
    code_tokens(s, plain_search(cache, keys), keys, 0, numbers, expert_capacity, poller);
    primed.p2 = s.p2;
    primed.p1 = s.p1;
    primed.router = router_state;
    for (std::size_t slot = 0; slot < router.row_context.size(); ++slot) {
        const std::size_t context = router.row_context[slot];
        const auto n = static_cast<std::size_t>(router_state.experts);
        std::copy_n(router.rows.begin() + static_cast<std::ptrdiff_t>(slot * n), n,
                    primed.router.counts.begin() + static_cast<std::ptrdiff_t>(context * n));
        primed.router.sums[context] = router.row_sums[slot];
        primed.router.predictions[context] = router.row_predicted[slot];
    }

    primed.prefix_size = leading_space.size();
    primed.token_records.reserve(keys.size());
    std::size_t end = primed.prefix_size;
    for (const TokenKey key : keys) {
        const SurfaceInfo& info = numbers.surfaces[key.surface];
        end += info.bytes.size() + numbers.spaces[key.space].size();
        primed.token_records.push_back(uint64_t{end} << 8 | static_cast<uint8_t>(info.expert));
    }
    if (end != text.size()) throw std::logic_error("the primer's tokens do not cover its text");
    // Freezing reads the cache's rings alone: what else coding needed goes
    // first, so that it does not add to the frozen tables at the peak.
    const std::size_t surface_count = numbers.surfaces.size();
    numbers.surfaces = {};
    cache.pair_heads = {};
    cache.pair_links = {};
    primed.phrases = freeze_primer_phrases(cache, std::move(keys), surface_count);
    primed.spaces = std::move(numbers.space_number);
    return primed;
}

std::string encode_text_after(std::string_view primer, std::string_view text, const TokenMap& token_to_id,
                              const RouterState& router_state, int32_t expert_count, int32_t expert_capacity) {
    const InterruptCheck none;
    TokenNumbers numbers;
    reset_token_numbers(numbers, (primer.size() + text.size()) / 5 + 1);
    std::vector<TokenKey> keys;
    append_keys(keys, numbers, primer, token_to_id, none);
    const auto primer_size = static_cast<int32_t>(keys.size());
    const std::string_view leading_space = append_keys(keys, numbers, text, token_to_id, none);
    const std::size_t token_count = keys.size() - static_cast<std::size_t>(primer_size);
    if (token_count == 0 && leading_space.empty()) return {};
    describe_surfaces(numbers, *token_to_id.texts, expert_capacity);

    StreamModels models;
    reset_stream_models(models, expert_count);
    RouterWorkingCopy router = make_working_copy(router_state, keys.size());
    AnsEncoder ans;
    EncoderState<AnsEncoder> s{models, ans, router};
    InterruptPoller poller = make_poller(none);
    // The primer's steps, each searched as in the primer alone, and where each began.
    std::vector<int32_t> steps;
    {
        const std::span<const TokenKey> primer_keys = std::span<const TokenKey>(keys).first(keys.size() - token_count);
        PhraseCache cache;
        reset_phrase_cache(cache, numbers.surfaces.size(), primer_keys.size());
        const auto primer_search = [&](int32_t position) {
            steps.push_back(position);
            limit_cache(cache);
            return find_match(cache, primer_keys, position);
        };
        code_tokens(s, primer_search, primer_keys, 0, numbers, expert_capacity, poller);
    }
    // Then the primer's steps recorded again in a cache of the whole sequence,
    // and the text's tokens coded on from there.
    PhraseCache cache;
    reset_phrase_cache(cache, numbers.surfaces.size(), keys.size());
    for (const int32_t position : steps) {
        limit_cache(cache);
        find_match(cache, keys, position);
    }
    ans.steps.clear();
    LastGroupStarts groups;
    s.groups = &groups;
    code_tokens(s, plain_search(cache, keys), keys, primer_size, numbers, expert_capacity, poller);
    std::vector<uint32_t> payload_words;
    return finish_stream(token_count, leading_space, ans, payload_words, none, &groups);
}

}  // namespace tavrin
