#include "codec/frequency_model.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tavrin {

namespace {

std::size_t at(int32_t i) { return static_cast<std::size_t>(i); }

// Running sums of counts[first..first+LANES), padded with the last sum.
RunningSums running_sums(const std::vector<int32_t>& counts, std::size_t first) {
    RunningSums sums{};
    int32_t sum = 0;
    for (std::size_t i = 0; i < sums.size(); ++i) {
        if (first + i < counts.size()) sum += counts[first + i];
        sums[i] = static_cast<int16_t>(sum);
    }
    return sums;
}

// Lays the counts out as running sums (see the header). The caller has checked
// them: 1..MAX_MODEL_SYMBOLS counts, total below RESCALE_CEILING.
void lay_out(FrequencyModel& model, const std::vector<int32_t>& counts) {
    model.size = static_cast<int32_t>(counts.size());
    model.total = 0;
    for (const int32_t c : counts) model.total += c;
    const ModelLayout layout = layout_for(model.size);
    model.width = layout.width;
    if (!layout.grouped) {
        model.groups.clear();
        model.top = running_sums(counts, 0);
        return;
    }
    const int32_t group_count = (model.size + LANES - 1) / LANES;
    model.groups.resize(at(group_count));
    std::vector<int32_t> group_totals(at(group_count), 0);
    for (int32_t g = 0; g < group_count; ++g) {
        model.groups[at(g)] = running_sums(counts, at(g * LANES));
        group_totals[at(g)] = model_detail::lane(model.groups[at(g)], LANES - 1);
    }
    model.top = running_sums(group_totals, 0);
}

std::vector<int32_t> counts_of(const FrequencyModel& model) {
    std::vector<int32_t> counts(at(model.size));
    for (int32_t s = 0; s < model.size; ++s) counts[at(s)] = count(model, s);
    return counts;
}

}  // namespace

FrequencyModel make_uniform_model(int32_t n) { return make_model(std::vector<int32_t>(at(std::max(n, 0)), 1)); }

FrequencyModel make_model(const std::vector<int32_t>& counts) {
    if (counts.empty() || counts.size() > at(MAX_MODEL_SYMBOLS)) {
        throw std::invalid_argument("a frequency model has 1 to " + std::to_string(MAX_MODEL_SYMBOLS) + " symbols");
    }
    int64_t total = 0;
    for (const int32_t c : counts) {
        if (c < 1) throw std::invalid_argument("a frequency model's counts are at least 1");
        total += c;
    }
    if (total >= RESCALE_CEILING) {
        throw std::invalid_argument("a frequency model's total is below " + std::to_string(RESCALE_CEILING));
    }
    FrequencyModel model;
    lay_out(model, counts);
    return model;
}

void rescale(FrequencyModel& model) {
    // Halving with the low bit set (rather than adding one or clamping) keeps
    // every count odd and at least 1; the decoder halves identically.
    std::vector<int32_t> counts = counts_of(model);
    for (int32_t& c : counts) c = (c >> 1) | 1;
    lay_out(model, counts);
}

void throw_slot_out_of_bounds() { throw std::runtime_error("ANS find_symbol: slot out of bounds"); }

}  // namespace tavrin
