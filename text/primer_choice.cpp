/*
 * Picks samples for a primer in two steps. find_sample_runs numbers the token runs of the samples
 * and counts how many samples hold each; coverage_order then takes samples greedily by the worth
 * per byte of their runs not yet covered. Both index by sample position and run number, so the
 * second needs the very samples the first was given.
 */
#include "text/primer_choice.h"

#include <algorithm>
#include <cmath>
#include <queue>

#include <boost/unordered/unordered_flat_map.hpp>

#include "text/tokenizer.h"
#include "text/vocabulary.h"

namespace tavrin {
namespace {

inline constexpr std::size_t RUN_TOKENS = 3;
// A run held by one sample would weigh ln 1 = 0, so leaving it out loses no worth.
inline constexpr uint32_t MIN_SAMPLES_HOLDING = 2;

}  // namespace

SampleRuns find_sample_runs(std::span<const std::string_view> samples, InterruptPoller& poller) {
    // Keyed by the run's bytes, which the samples hold: a run is one span of
    // its sample, from its first surface to its last token's whitespace.
    boost::unordered_flat_map<std::string_view, uint32_t, StringHash> numbers;
    SampleRuns out;
    out.runs.resize(samples.size());
    for (std::size_t s = 0; s < samples.size(); ++s) {
        // The token vector is temporary, but its views point into the sample, so the keys built
        // from them stay valid.
        const std::vector<Token> tokens = split_tokens(samples[s]).tokens;
        std::vector<uint32_t>& runs = out.runs[s];
        // Written as a sum so that a short sample cannot wrap below zero: 2 tokens give no run, 5
        // give three.
        for (std::size_t i = 0; i + RUN_TOKENS <= tokens.size(); ++i) {
            poll(poller);
            const Token& last = tokens[i + RUN_TOKENS - 1];
            const char* begin = tokens[i].surface.data();
            const char* end = last.space_after.data() + last.space_after.size();
            const std::string_view run(begin, static_cast<std::size_t>(end - begin));
            // The next free number is the size of samples_holding, so the push for each new run
            // must follow to keep numbers dense.
            const auto [it, added] = numbers.try_emplace(run, static_cast<uint32_t>(out.samples_holding.size()));
            if (added) out.samples_holding.push_back(0);
            runs.push_back(it->second);
        }
        // Repeats are removed before counting, so a run met twice in one sample adds one: [4, 2,
        // 4] becomes [2, 4].
        std::ranges::sort(runs);
        runs.erase(std::unique(runs.begin(), runs.end()), runs.end());  // clang 14 cannot build ranges::unique
        for (uint32_t run : runs) ++out.samples_holding[run];
    }
    return out;
}

std::vector<std::size_t> coverage_order(std::span<const std::string_view> samples, const SampleRuns& runs,
                                        double length_penalty, std::size_t max_bytes, InterruptPoller& poller) {
    std::vector<bool> covered(runs.samples_holding.size(), false);
    const auto value = [&](std::size_t s) {
        double worth = 0;
        for (uint32_t run : runs.runs[s]) {
            const uint32_t holding = runs.samples_holding[run];
            if (holding >= MIN_SAMPLES_HOLDING && !covered[run]) worth += std::log(static_cast<double>(holding));
        }
        // The 1 stands for the joining line feed and keeps an empty sample from dividing by zero
        // when the penalty is 0. One uncovered run held by 8 samples, in a sample of 99 bytes
        // without penalty, gives ln 8 / 100, about 0.021.
        return worth / (static_cast<double>(samples[s].size()) + 1 + length_penalty);
    };
    struct Candidate {
        double value;
        std::size_t sample;
    };
    // The top is the highest value, then the lowest index.
    const auto below = [](const Candidate& a, const Candidate& b) {
        return a.value != b.value ? a.value < b.value : a.sample > b.sample;
    };
    std::vector<Candidate> start;
    start.reserve(samples.size());
    for (std::size_t s = 0; s < samples.size(); ++s) {
        poll(poller);
        start.push_back({value(s), s});
    }
    std::priority_queue<Candidate, std::vector<Candidate>, decltype(below)> heap(below, std::move(start));

    std::vector<std::size_t> order;
    std::size_t bytes = 0;
    // Tested before a sample is taken, so the last one may pass the limit: with max_bytes 100 and
    // samples of 59 bytes, two are taken, 120 bytes in all.
    while (!heap.empty() && bytes < max_bytes) {
        poll(poller);
        const std::size_t s = heap.top().sample;
        heap.pop();
        const double now = value(s);
        // A stored 0.5 that has dropped to 0.2 goes back when the next top holds 0.3. A value
        // pushed back stays exact until some sample is taken, so the loop cannot circle.
        if (!heap.empty() && now < heap.top().value) {
            heap.push({now, s});
            continue;
        }
        order.push_back(s);
        bytes += samples[s].size() + 1;
        for (uint32_t run : runs.runs[s]) covered[run] = true;
    }
    return order;
}

}  // namespace tavrin
