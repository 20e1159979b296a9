#include "codec/frequency_model.h"

#include <bit>
#include <cstddef>
#include <stdexcept>

namespace tavrin {

namespace {

std::size_t at(int32_t i) { return static_cast<std::size_t>(i); }

void fenwick_add(FrequencyModel& model, int32_t position, int32_t delta) {
    for (int32_t p = position; p <= model.size; p += p & -p) model.tree[at(p)] += delta;
}

void build_tree(FrequencyModel& model) {
    model.tree.assign(at(model.size) + 1, 0);
    model.total = 0;
    for (int32_t i = 0; i < model.size; ++i) {
        model.total += model.freq[at(i)];
        fenwick_add(model, i + 1, model.freq[at(i)]);
    }
}

}  // namespace

FrequencyModel make_uniform_model(int32_t n) { return make_model(std::vector<int32_t>(at(n), 1)); }

FrequencyModel make_model(std::vector<int32_t> initial) {
    FrequencyModel model;
    model.size = static_cast<int32_t>(initial.size());
    model.freq.assign(initial.begin(), initial.end());
    build_tree(model);
    return model;
}

int32_t cumulative(const FrequencyModel& model, int32_t s) {
    int32_t sum = 0;
    for (int32_t p = s; p > 0; p -= p & -p) sum += model.tree[at(p)];
    return sum;
}

void update(FrequencyModel& model, int32_t s) {
    model.freq[at(s)] += 1;
    model.total += 1;
    fenwick_add(model, s + 1, 1);
    if (model.total < RESCALE_CEILING) return;
    // Halving with the low bit set (rather than adding one or clamping) keeps
    // every count odd and at least 1; the decoder halves identically.
    for (int32_t& f : model.freq) f = (f >> 1) | 1;
    build_tree(model);
}

SymbolSlot find_symbol(const FrequencyModel& model, int32_t slot) {
    // The kind, case and separator models have 3 or 4 symbols: walking their
    // counts finds the same symbol as the tree descent, with less work.
    if (model.size <= 4) {
        int32_t acc = 0;
        for (int32_t s = 0; s < model.size; ++s) {
            const int32_t next = acc + model.freq[at(s)];
            if (slot < next) return {s, acc};
            acc = next;
        }
        throw std::runtime_error("ANS find_symbol: slot out of bounds");
    }
    // The descent starts at the largest power of two <= size (size > 4 here).
    auto step = static_cast<int32_t>(std::bit_floor(static_cast<uint32_t>(model.size)));
    int32_t pos = 0;
    int32_t acc = 0;
    for (; step > 0; step >>= 1) {
        // "<=": a slot equal to a symbol's cumulative start belongs to that symbol.
        if (pos + step <= model.size && acc + model.tree[at(pos + step)] <= slot) {
            pos += step;
            acc += model.tree[at(pos)];
        }
    }
    if (pos >= model.size) throw std::runtime_error("ANS find_symbol: slot out of bounds");
    return {pos, acc};
}

}  // namespace tavrin
