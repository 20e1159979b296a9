#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "codec/primed_state.h"
#include "router/router_state.h"
#include "text/interrupt.h"
#include "text/vocabulary.h"

namespace tavrin {

// Rebuilds the text of a packed stream made with the same vocabulary and
// router table. A damaged stream either decodes to some text or throws
// std::invalid_argument (a value no encoder writes) or std::runtime_error
// (from the coder); it never reads outside its input, and memory grows only
// with the text actually produced (every token holds at least one byte).
// Polls interrupt per token or match decoded.
// A text that grows past max_size throws TextPastLimit as soon as the token
// that crosses it is decoded, and a match before it copies past it (a match
// may copy millions of tokens), so a caller that knows the size of the text (a
// block of a tavrin file) bounds the memory a damaged stream costs, and one
// that takes a bound from its user (max_length) keeps to it.
// With primed, decoding starts from the state its primer left, as
// encode_text's did (its table then stands in for router_state), and the
// stream is held to what such an encoder always writes: a payload of whole
// words, read to its end, whose coder ends where it began
// (coding_began_here); at most MAX_LOW_STATE_GROUPS tokens or matches begun
// below LOW_STATE_END; no match that overlaps its source. A stream cut
// short, extended, damaged, or made without it or with another, then throws
// std::invalid_argument but by chance, and fails as soon as its payload is
// spent rather than decode free tokens up to the count its header claims.
// std::invalid_argument when it was made for another expert_count.
// Without primed, no such check is made: a plain stream decodes as it always
// has, overlapping matches included.
// The text would pass the caller's max_size. An std::invalid_argument like
// every damage, with the same message, so that a handler of damage takes it
// as before; a caller whose bound came from its user tells it apart.
struct TextPastLimit : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

std::string decode_text(std::string_view packed, const EntryTexts& id_to_token,
                        const TokenMap& token_to_id, const RouterState& router_state, int32_t expert_count,
                        int32_t expert_capacity, std::size_t max_size = SIZE_MAX,
                        const InterruptCheck& interrupt = {}, const PrimedState* primed = nullptr);

}  // namespace tavrin
