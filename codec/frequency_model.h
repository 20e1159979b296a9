// An adaptive frequency model over a small alphabet 0..size-1: one count per
// symbol plus a Fenwick tree over the counts, which answers "cumulative count
// below s" for the encoder and "which symbol owns slot" for the decoder in
// O(log n). Encoder and decoder build the same models and drive them with the
// same symbols, so both sides always see identical counts.
#pragma once

#include <bit>
#include <cstddef>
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

// The three functions below run for every symbol coded, so they are defined
// here, where the coder's loops can inline them.

// Sum of the counts of symbols 0..s-1.
inline int32_t cumulative(const FrequencyModel& model, int32_t s) {
    int32_t sum = 0;
    for (int32_t p = s; p > 0; p -= p & -p) sum += model.tree[static_cast<std::size_t>(p)];
    return sum;
}

// Halves every count of a model whose total reached RESCALE_CEILING.
void rescale(FrequencyModel& model);

// Counts one occurrence of s; halves every count (keeping it odd, so >= 1)
// when the total reaches RESCALE_CEILING.
inline void update(FrequencyModel& model, int32_t s) {
    model.freq[static_cast<std::size_t>(s)] += 1;
    model.total += 1;
    for (int32_t p = s + 1; p <= model.size; p += p & -p) model.tree[static_cast<std::size_t>(p)] += 1;
    if (model.total >= RESCALE_CEILING) rescale(model);
}

[[noreturn]] void throw_slot_out_of_bounds();

// The symbol whose range [cumulative, cumulative + freq) holds slot.
// Throws std::runtime_error "ANS find_symbol: slot out of bounds" when
// slot >= total.
inline SymbolSlot find_symbol(const FrequencyModel& model, int32_t slot) {
    // The kind, case and separator models have 3 or 4 symbols: walking their
    // counts finds the same symbol as the tree descent, with less work.
    if (model.size <= 4) {
        int32_t acc = 0;
        for (int32_t s = 0; s < model.size; ++s) {
            const int32_t next = acc + model.freq[static_cast<std::size_t>(s)];
            if (slot < next) return {s, acc};
            acc = next;
        }
        throw_slot_out_of_bounds();
    }
    // The descent starts at the largest power of two <= size (size > 4 here).
    auto step = static_cast<int32_t>(std::bit_floor(static_cast<uint32_t>(model.size)));
    int32_t pos = 0;
    int32_t acc = 0;
    for (; step > 0; step >>= 1) {
        // "<=": a slot equal to a symbol's cumulative start belongs to that symbol.
        if (pos + step <= model.size && acc + model.tree[static_cast<std::size_t>(pos + step)] <= slot) {
            pos += step;
            acc += model.tree[static_cast<std::size_t>(pos)];
        }
    }
    if (pos >= model.size) throw_slot_out_of_bounds();
    return {pos, acc};
}

}  // namespace tavrin
