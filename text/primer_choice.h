// Choosing a dictionary's primer from the samples, by coverage: the primer
// should hold, once each, the runs of tokens that recur across many samples,
// since a call that meets them again codes them as matches into the primer.
//
// A sample's runs are its token 3-grams (each token its surface and the
// whitespace after it, exactly as written). Only those that occur in two
// samples or more count, each worth ln of the number of samples holding it.
// The greedy choice takes, again and again, the sample whose runs not yet
// covered are worth the most per byte, with a length penalty that favours
// longer samples; a near-duplicate of a chosen sample is then worth nothing
// and waits at the back. Values only fall as the cover grows, so a stale
// value is an upper bound and a lazy heap re-evaluates only the top. Ties go
// to the lower sample index: the order depends on the samples alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "text/interrupt.h"

namespace tavrin {

// The samples' runs, numbered densely: per sample its distinct run numbers,
// ascending, and per run number how many samples hold it.
struct SampleRuns {
    std::vector<std::vector<uint32_t>> runs;
    std::vector<uint32_t> samples_holding;
};

SampleRuns find_sample_runs(std::span<const std::string_view> samples, InterruptPoller& poller);

// Indexes of samples in the order the greedy cover takes them, until their
// bytes (each plus one for the line feed that joins it) reach max_bytes or
// every sample is taken. length_penalty is added to every sample's length.
std::vector<std::size_t> coverage_order(std::span<const std::string_view> samples, const SampleRuns& runs,
                                        double length_penalty, std::size_t max_bytes, InterruptPoller& poller);

}  // namespace tavrin
