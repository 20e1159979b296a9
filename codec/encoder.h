#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "router/router_state.h"
#include "text/interrupt.h"
#include "text/vocabulary.h"

namespace tavrin {

// Compresses text (any bytes) into a packed stream. Only reads its inputs;
// equal inputs give identical bytes. Polls interrupt throughout.
std::string encode_text(std::string_view text, const TokenMap& token_to_id, const RouterState& router_state,
                        int32_t expert_count, int32_t expert_capacity, const InterruptCheck& interrupt = {});

}  // namespace tavrin
