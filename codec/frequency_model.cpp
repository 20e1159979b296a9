#include "codec/frequency_model.h"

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

void rescale(FrequencyModel& model) {
    // Halving with the low bit set (rather than adding one or clamping) keeps
    // every count odd and at least 1; the decoder halves identically.
    for (int32_t& f : model.freq) f = (f >> 1) | 1;
    build_tree(model);
}

void throw_slot_out_of_bounds() { throw std::runtime_error("ANS find_symbol: slot out of bounds"); }

}  // namespace tavrin
