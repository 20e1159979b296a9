#include "codec/encoder.h"

#include <algorithm>
#include <stdexcept>

#include <boost/unordered/unordered_flat_map.hpp>

#include "codec/ans_coder.h"
#include "codec/packed_stream.h"
#include "codec/phrase_cache.h"
#include "codec/scratch.h"
#include "text/case_model.h"
#include "text/tokenizer.h"

namespace tavrin {
namespace {

// length_model carries at most MAX_CODED_LENGTH bytes for a literal surface or
// a spelled-out separator. Longer runs are cut into pieces the stream can
// carry, without changing the text they rebuild: a surface into consecutive
// surfaces with empty separators, a separator into a first part that stays a
// separator and further parts that become tokens of their own (spelled out
// as literals; the decoder takes a literal's bytes as they come).
std::vector<Token> fit_to_stream(std::vector<Token> tokens, InterruptPoller& poller) {
    const auto too_long = [](const Token& t) {
        return t.surface.size() > MAX_CODED_LENGTH || t.space_after.size() > MAX_CODED_LENGTH;
    };
    if (std::none_of(tokens.begin(), tokens.end(), too_long)) return tokens;

    std::vector<Token> fitted;
    fitted.reserve(tokens.size() + 16);
    for (const Token& token : tokens) {
        poll(poller);
        std::string_view surface = token.surface;
        while (surface.size() > MAX_CODED_LENGTH) {
            fitted.push_back({surface.substr(0, MAX_CODED_LENGTH), {}});
            surface.remove_prefix(MAX_CODED_LENGTH);
        }
        std::string_view space = token.space_after;
        const std::size_t kept = std::min(space.size(), MAX_CODED_LENGTH);
        fitted.push_back({surface, space.substr(0, kept)});
        space.remove_prefix(kept);
        while (!space.empty()) {
            const std::size_t piece = std::min(space.size(), MAX_CODED_LENGTH);
            fitted.push_back({space.substr(0, piece), {}});
            space.remove_prefix(piece);
        }
    }
    return fitted;
}

// What the encoder needs of a distinct surface, worked out at its first
// occurrence: text repeats its words, so most tokens need no lookup at all.
struct SurfaceInfo {
    std::string_view bytes;
    int32_t id;             // vocabulary id of the lower-case form; -1 when unknown or mixed case
    CaseClass case_class;
    bool cased;             // holds an ASCII letter
    int32_t expert;         // expert_of the surface
};

// Numbers for the distinct surfaces and separators of one text, so that the
// phrase cache compares tokens as two integers.
struct TokenNumbers {
    boost::unordered_flat_map<std::string_view, uint32_t, StringHash> surface_number;
    std::vector<SurfaceInfo> surfaces;
    boost::unordered_flat_map<std::string_view, uint32_t, StringHash> space_number;
    std::vector<std::string_view> spaces{"", " "};  // the two common separators are 0 and 1
};

// Short texts hold mostly distinct surfaces, so room for one per token, up
// to a limit, spares the rehashes of a growing map; in longer texts repeats
// make the distinct surfaces grow more slowly than the tokens.
void reset_token_numbers(TokenNumbers& numbers, std::size_t token_count) {
    constexpr std::size_t RESERVED_SURFACES = 1024;
    numbers.surface_number.clear();
    numbers.surfaces.clear();
    numbers.space_number.clear();
    numbers.spaces.assign({"", " "});
    numbers.surface_number.reserve(std::min(token_count, RESERVED_SURFACES));
    numbers.surfaces.reserve(std::min(token_count, RESERVED_SURFACES));
}

constexpr uint32_t SPACE_NONE = 0;
constexpr uint32_t SPACE_BLANK = 1;

TokenKey number_token(TokenNumbers& numbers, const Token& token, const TokenMap& token_to_id,
                      int32_t expert_capacity) {
    const auto [surface, added] =
        numbers.surface_number.try_emplace(token.surface, static_cast<uint32_t>(numbers.surfaces.size()));
    if (added) {
        const CaseClass case_class = classify_case(token.surface);
        const int32_t id = case_class == CASE_MIXED ? -1 : find_folded_id(token_to_id, token.surface);
        numbers.surfaces.push_back({token.surface, id, case_class, is_cased(token.surface),
                                    id < 0 ? FALLBACK_EXPERT : id / expert_capacity});
    }
    uint32_t space = token.space_after.empty() ? SPACE_NONE : SPACE_BLANK;
    if (token.space_after.size() > 1 || (token.space_after.size() == 1 && token.space_after[0] != ' ')) {
        const auto [it, new_space] =
            numbers.space_number.try_emplace(token.space_after, static_cast<uint32_t>(numbers.spaces.size()));
        if (new_space) numbers.spaces.push_back(token.space_after);
        space = it->second;
    }
    return {surface->second, space};
}

// The working memory of encode_text that outlives a call (see codec/scratch.h).
struct EncoderScratch {
    TokenNumbers numbers;
    std::vector<TokenKey> keys;
    StreamModels models;
    AnsEncoder ans;
    RouterWorkingCopy router;
    PhraseCache cache;
};

bool holds_much(const EncoderScratch& scratch) { return scratch.keys.capacity() > KEPT_TOKENS; }

struct EncoderState {
    StreamModels& models;
    AnsEncoder& ans;
    RouterWorkingCopy& router;
    int32_t p2 = 0;
    int32_t p1 = 0;
};

void advance_router(EncoderState& s, int32_t expert) {
    router_update(s.router, s.p2, s.p1, expert);
    s.p2 = s.p1;
    s.p1 = expert;
}

void encode_raw_bytes(EncoderState& s, std::string_view bytes) {
    encode_number(s.ans, static_cast<uint32_t>(bytes.size()), s.models.length_model);
    for (const char b : bytes) encode_symbol(s.ans, s.models.byte_model, static_cast<unsigned char>(b));
}

void encode_separator(EncoderState& s, const TokenNumbers& numbers, uint32_t space) {
    if (space == SPACE_BLANK) {
        encode_symbol(s.ans, s.models.separator_model, SEP_SPACE);
    } else if (space == SPACE_NONE) {
        encode_symbol(s.ans, s.models.separator_model, SEP_NONE);
    } else {
        encode_symbol(s.ans, s.models.separator_model, SEP_BYTES);
        encode_raw_bytes(s, numbers.spaces[space]);
    }
}

}  // namespace

std::string encode_text(std::string_view text, const TokenMap& token_to_id, const RouterState& router_state,
                        int32_t expert_count, int32_t expert_capacity, const InterruptCheck& interrupt) {
    TokenizedText tokenized = tokenize(text, token_to_id, interrupt);
    if (tokenized.tokens.empty() && tokenized.leading_space.empty()) return {};
    InterruptPoller poller = make_poller(interrupt);
    std::vector<Token> tokens = fit_to_stream(std::move(tokenized.tokens), poller);
    if (tokens.size() > static_cast<std::size_t>(INT32_MAX)) {
        throw std::length_error("text has more tokens than a tavrin stream can carry");
    }
    const auto token_count = static_cast<int32_t>(tokens.size());

    static ScratchPool<EncoderScratch> pool;
    const ScratchLease lease(pool);
    EncoderScratch& scratch = *lease.scratch;
    TokenNumbers& numbers = scratch.numbers;
    reset_token_numbers(numbers, tokens.size());
    std::vector<TokenKey>& keys = scratch.keys;
    keys.clear();
    keys.reserve(tokens.size());
    for (const Token& token : tokens) {
        poll(poller);
        keys.push_back(number_token(numbers, token, token_to_id, expert_capacity));
    }
    // From here on a token is its key: the surface and separator bytes are in
    // numbers. Freeing the token records (32 bytes each, four times a key's
    // size) before the coding steps are recorded lowers the call's peak memory.
    std::vector<Token>().swap(tokens);

    // The router is updated once per token.
    reset_stream_models(scratch.models, expert_count);
    reset_working_copy(scratch.router, router_state, keys.size());
    scratch.ans.steps.clear();
    EncoderState s{scratch.models, scratch.ans, scratch.router};
    s.ans.steps.reserve(keys.size() * 4);
    PhraseCache& cache = scratch.cache;
    reset_phrase_cache(cache, numbers.surfaces.size(), keys.size());
    for (int32_t position = 0; position < token_count;) {
        poll(poller);
        limit_cache(cache);
        const PhraseMatch match = find_match(cache, keys, position);
        if (match.found) {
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

    std::string packed;
    append_leb128(packed, keys.size());
    append_leb128(packed, tokenized.leading_space.size());
    packed.append(tokenized.leading_space);
    packed += finish(s.ans, interrupt);
    return packed;
}

}  // namespace tavrin
