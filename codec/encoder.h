#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "codec/primed_state.h"
#include "router/router_state.h"
#include "text/interrupt.h"
#include "text/vocabulary.h"

namespace tavrin {

// Compresses text (any bytes) into a packed stream. Only reads its inputs;
// equal inputs give identical bytes. Polls interrupt throughout.
// With primed, coding starts from the state its primer left (made with the
// same assets; its table then stands in for router_state), and the stream
// decodes only with it; std::invalid_argument when it was made for another
// expert_count.
std::string encode_text(std::string_view text, const TokenMap& token_to_id, const RouterState& router_state,
                        int32_t expert_count, int32_t expert_capacity, const InterruptCheck& interrupt = {},
                        const PrimedState* primed = nullptr);

// Codes primer as encode_text would code it alone and returns the state that
// leaves (codec/primed_state.h). Memory and time grow with the primer's
// length; std::length_error for a primer of 2^31 bytes or more.
PrimedState make_primed_state(std::string primer, const TokenMap& token_to_id, const RouterState& router_state,
                              int32_t expert_count, int32_t expert_capacity, const InterruptCheck& interrupt = {});

// The stream of text coded after primer's tokens in one sequence of tokens:
// the primer's coding steps as encode_text takes them on the primer alone,
// then text's, whose searches see the primer's positions as those of any
// earlier token. encode_text with make_primed_state(primer) must give the
// same bytes: this is the plain way to them, for tests, at the cost of
// coding the primer again.
std::string encode_text_after(std::string_view primer, std::string_view text, const TokenMap& token_to_id,
                              const RouterState& router_state, int32_t expert_count, int32_t expert_capacity);

}  // namespace tavrin
