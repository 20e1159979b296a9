/*
 * Counts how experts follow one another in tokenized text and saves the resulting table.
 * train_router is the one-text case of count_router, started from a fresh table, with the save and
 * the progress lines around it.
 */
#include "router/training.h"

#include "text/case_model.h"
#include "text/tokenizer.h"

namespace tavrin {

RouterState count_router(RouterState table, std::span<const std::string_view> texts, const TokenMap& token_to_id,
                         int32_t expert_capacity, const InterruptCheck& interrupt) {
    InterruptPoller poller = make_poller(interrupt);
    for (std::string_view text : texts) {
        // Declared inside the loop, so no transition is counted from the end of one text into the
        // next. Experts 5 then 7 give updates (0, 0, 5) and (0, 5, 7).
        int32_t p2 = 0;
        int32_t p1 = 0;
        for (const Token& token : tokenize(text, token_to_id, interrupt).tokens) {
            poll(poller);
            const int32_t e = expert_of(token.surface, token_to_id, expert_capacity);
            router_update(table, p2, p1, e);
            // p2 must take the old p1 before p1 is overwritten.
            p2 = p1;
            p1 = e;
        }
    }
    return table;
}

RouterState train_router(std::string_view corpus, const TokenMap& token_to_id, int32_t expert_count,
                         int32_t expert_capacity, const std::string& output_path, std::ostream& progress,
                         const InterruptCheck& interrupt) {
    progress << "--- ROUTER TRAINING PHASE STARTED (2nd-Order Markov) ---\n" << std::flush;
    RouterState table =
        count_router(make_router_state(expert_count), {&corpus, 1}, token_to_id, expert_capacity, interrupt);
    save_router_state(table, output_path);
    progress << "Training completed. Saved pre-trained matrix to '" << output_path << "'.\n\n" << std::flush;
    return table;
}

}  // namespace tavrin
