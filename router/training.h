#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "router/router_state.h"
#include "text/interrupt.h"
#include "text/vocabulary.h"

namespace tavrin {

// table after counting, with router_update and context (0, 0) at the start
// of each text, the expert of every token of the texts. Polls interrupt while
// it tokenizes and counts.
RouterState count_router(RouterState table, std::span<const std::string_view> texts, const TokenMap& token_to_id,
                         int32_t expert_capacity, const InterruptCheck& interrupt = {});

// Counts, with router_update from an all-ones table and context (0, 0), the
// expert of every token of corpus; saves the table to output_path and returns
// it. Writes its banner and completion lines to progress. Polls interrupt
// while it tokenizes and counts, never once it has begun to save.
RouterState train_router(std::string_view corpus, const TokenMap& token_to_id, int32_t expert_count,
                         int32_t expert_capacity, const std::string& output_path, std::ostream& progress,
                         const InterruptCheck& interrupt = {});

}  // namespace tavrin
