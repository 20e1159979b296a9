// An adaptive frequency model over a small alphabet 0..size-1: one count per
// symbol plus a Fenwick tree over the counts, which answers "cumulative count
// below s" for the encoder and "which symbol owns slot" for the decoder in
// O(log n). Encoder and decoder build the same models and drive them with the
// same symbols, so both sides always see identical counts.
#pragma once

#include <cstdint>
#include <vector>

#include <boost/container/small_vector.hpp>

namespace tavrin {

// Counting a symbol that brings the total to this ceiling halves every count.
// Keeping totals below 2^14 keeps the coder's products far inside 64 bits.
inline constexpr int32_t RESCALE_CEILING = 16383;

// A model's counts or tree. Every call makes its models afresh, and with the
// built-in vocabulary all of them but the byte model have at most 32 symbols:
// inline room for 33 entries (a tree of 32 counts) spares those models any
// heap allocation. Larger models spill to the heap as a vector would.
using ModelCounts = boost::container::small_vector<int32_t, 33>;

struct FrequencyModel {
    ModelCounts freq;  // every count >= 1
    ModelCounts tree;  // 1-based Fenwick tree over freq; tree[0] stays 0
    int32_t size = 0;
    int32_t total = 0;
};

struct SymbolSlot {
    int32_t symbol;
    int32_t cumulative;  // cumulative(model, symbol)
};

// n >= 1 symbols of count 1.
FrequencyModel make_uniform_model(int32_t n);
// Takes over a sequence of positive counts.
FrequencyModel make_model(std::vector<int32_t> initial);

// Sum of the counts of symbols 0..s-1.
int32_t cumulative(const FrequencyModel& model, int32_t s);
// Counts one occurrence of s; halves every count (keeping it odd, so >= 1)
// when the total reaches RESCALE_CEILING.
void update(FrequencyModel& model, int32_t s);
// The symbol whose range [cumulative, cumulative + freq) holds slot.
// Throws std::runtime_error "ANS find_symbol: slot out of bounds" when
// slot >= total.
SymbolSlot find_symbol(const FrequencyModel& model, int32_t slot);

}  // namespace tavrin
