// The router predicts the expert of the next token from the experts of the
// two tokens before it: a table of counts indexed [p2][p1][e]. Every text
// starts in context (p2, p1) = (0, 0). Compression and decompression each
// work on a private copy, so both start from the same table and make the same
// updates in the same order.
//
// Router state file: a JSON array of planes of rows of decimal counts. The
// written form has no whitespace; the reader is a lenient byte scanner that
// also takes ", " separators and indented JSON.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/vocabulary.h"

namespace tavrin {

// A row sum above this rescales the row by 0.9.
inline constexpr int32_t ROUTER_ROW_LIMIT = 1024;

// A cube of experts x experts x experts counts, flat in index order
// [p2][p1][e], with the prediction and the sum of every row worked out in
// advance: the codec asks for a prediction before every token, and most rows
// it asks are never changed by the call; a working copy takes a row's sum
// with the row. A value type: copies are deep. Counts and predictions
// change together, through the functions below.
struct RouterState {
    int32_t experts = 0;
    std::vector<int32_t> counts;
    std::vector<int8_t> predictions;  // per context p2 * experts + p1: row_predict of its row
    std::vector<uint32_t> sums;       // per context: the sum of its row (32-bit, wrapping)

    friend bool operator==(const RouterState&, const RouterState&) = default;
};

// The table as the scanner reads it, of whatever shape the text has.
using RouterCounts = std::vector<std::vector<std::vector<int32_t>>>;

// A table of experts^3 ones.
RouterState make_router_state(int32_t experts);
// The table of these counts (experts^3 of them, 1 <= experts <= 127) with its
// predictions; std::invalid_argument when the sizes do not fit.
RouterState router_state_from_counts(int32_t experts, std::vector<int32_t> counts);

inline std::span<const int32_t> router_row(const RouterState& state, int32_t p2, int32_t p1) {
    const auto n = static_cast<std::size_t>(state.experts);
    return {state.counts.data() + (static_cast<std::size_t>(p2) * n + static_cast<std::size_t>(p1)) * n, n};
}
inline std::span<int32_t> router_row(RouterState& state, int32_t p2, int32_t p1) {
    const auto n = static_cast<std::size_t>(state.experts);
    return {state.counts.data() + (static_cast<std::size_t>(p2) * n + static_cast<std::size_t>(p1)) * n, n};
}

// The expert with the largest count in row; a tie goes to p1, then to the
// lowest index.
int32_t row_predict(std::span<const int32_t> row, int32_t p1);
// Counts e; a row whose sum (32-bit, wrapping) then exceeds ROUTER_ROW_LIMIT
// is scaled by 0.9 in double precision, truncated, and floored at 1.
void row_update(std::span<int32_t> row, int32_t e);

inline std::size_t context_of(int32_t experts, int32_t p2, int32_t p1) {
    return static_cast<std::size_t>(p2) * static_cast<std::size_t>(experts) + static_cast<std::size_t>(p1);
}

inline int32_t router_predict(const RouterState& state, int32_t p2, int32_t p1) {
    return state.predictions[context_of(state.experts, p2, p1)];
}
// row_update, and the row's prediction and sum worked out again.
void router_update(RouterState& state, int32_t p2, int32_t p1, int32_t e);

// The private copy of the router table that one compress or decompress call
// predicts from and updates. It behaves exactly like a deep copy of the
// engine's table, but a row is copied only when the call first updates it: a
// short message touches a few dozen of the 1,024 rows, and copying the whole
// table would cost more than coding the message.
//
// A copied row carries its prediction, kept up to date as the row is counted
// (see router_update), so that no prediction needs a pass over a row.
struct RouterWorkingCopy {
    const RouterState* base = nullptr;
    std::vector<int32_t> rows;          // the copied rows, experts counts each
    std::vector<uint32_t> row_sums;     // the sum of each copied row, wrapping as the counts do
    std::vector<int8_t> row_predicted;  // row_predict of each copied row
    // Per context p2 * experts + p1: its row in rows, or -1. There are at most
    // 127^2 contexts, so 16 bits hold every slot and every context.
    std::vector<int16_t> row_slot;
    // Per copied row, its context: the entries of row_slot that are not -1,
    // which a reset sets back instead of clearing the whole table (2 KB with
    // the built-in 32 experts, for a message that copies a dozen rows).
    std::vector<uint16_t> row_context;
};

// base must outlive the copy and stay unchanged while it is in use. A call
// that will make at most updates updates says so, and the copy reserves room
// for that many rows (never more than the table has) at once instead of
// growing by doubling.
RouterWorkingCopy make_working_copy(const RouterState& base, std::size_t updates = 0);
// Makes copy what make_working_copy(base, updates) returns, keeping the memory
// it already holds.
void reset_working_copy(RouterWorkingCopy& copy, const RouterState& base, std::size_t updates = 0);

inline int32_t router_predict(const RouterWorkingCopy& copy, int32_t p2, int32_t p1) {
    const std::size_t context = context_of(copy.base->experts, p2, p1);
    const int32_t slot = copy.row_slot[context];
    return slot < 0 ? copy.base->predictions[context] : copy.row_predicted[static_cast<std::size_t>(slot)];
}

// The rarer steps of router_update below, out of line: the first update of a
// context copies its row from the base table and returns the row's slot; a
// row whose sum passed ROUTER_ROW_LIMIT is scaled, summed and predicted anew.
int16_t copy_row(RouterWorkingCopy& copy, int32_t p2, int32_t p1);
void scale_copied_row(RouterWorkingCopy& copy, std::size_t at, int32_t p1);

// The same steps as router_update on a RouterState, on the working copy. It
// runs once per token in the codec's loops, so it is defined here to be
// inlined there.
inline void router_update(RouterWorkingCopy& copy, int32_t p2, int32_t p1, int32_t e) {
    const auto n = static_cast<std::size_t>(copy.base->experts);
    int16_t slot = copy.row_slot[context_of(copy.base->experts, p2, p1)];
    if (slot < 0) slot = copy_row(copy, p2, p1);
    // The row's sum is carried along instead of added up again: one count
    // grows by one, so the sum does too.
    const auto at = static_cast<std::size_t>(slot);
    int32_t* const row = copy.rows.data() + at * n;
    uint32_t& sum = copy.row_sums[at];
    int8_t& predicted = copy.row_predicted[at];
    int32_t& count = row[static_cast<std::size_t>(e)];
    count = static_cast<int32_t>(static_cast<uint32_t>(count) + 1u);
    ++sum;
    if (static_cast<int32_t>(sum) > ROUTER_ROW_LIMIT) {
        scale_copied_row(copy, at, p1);
        return;
    }
    // The prediction after counting e, without a pass over the row. Before it,
    // predicted held a largest count m (p1 when p1 did, else the lowest such
    // expert). If e now holds more than m, e alone is largest; if it ties with
    // m, the largest are those before plus e, so the tie rule picks p1 when
    // either is p1, else the lower of predicted and e; below m nothing changes.
    // A count that wrapped around to the lowest value may have been the
    // largest: that case takes the pass.
    const int32_t c = count;
    if (c == INT32_MIN) {
        predicted = static_cast<int8_t>(row_predict({row, n}, p1));
    } else if (e != predicted) {
        const int32_t m = row[static_cast<std::size_t>(predicted)];
        if (c > m) {
            predicted = static_cast<int8_t>(e);
        } else if (c == m && predicted != p1) {
            predicted = static_cast<int8_t>(e == p1 ? p1 : std::min<int32_t>(predicted, e));
        }
    }
}

// Scans text: "[" and "]" track the depth, a numeral (digits with an optional
// leading "-") is a count, every other byte is skipped. Throws
// std::out_of_range "stoi argument out of range" for a numeral outside int32.
RouterCounts parse_router_state(std::string_view text);

// The cube of counts, or std::invalid_argument naming origin and the shape
// found when counts is not experts x experts x experts.
RouterState to_router_state(const RouterCounts& counts, int32_t experts, std::string_view origin);

// The written form: no whitespace, "," between elements.
std::string format_router_state(const RouterState& state);

// Writes format_router_state to path, or throws std::runtime_error
// "Cannot write router state to: <path>" (a NUL in path shown as \x00) when
// the path holds a NUL or any step of the write (open, write, flush, close)
// fails. A regular file that a failed write has cut is removed.
void save_router_state(const RouterState& state, const std::string& path);

// Reads the router state file at path, or, when it cannot be opened (an empty
// path included), says so on std::cerr and reads the embedded table. A table
// that is not EXPERT_COUNT^3 is refused with std::invalid_argument.
RouterState load_router_state(const std::string& path);

}  // namespace tavrin
