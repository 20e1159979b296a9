#include "engine/dictionary_training.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <array>
#include <stdexcept>
#include <utility>

#include "codec/dictionary_format.h"
#include "data/embedded_assets.h"
#include "router/training.h"
#include "text/primer_choice.h"
#include "text/vocabulary_learning.h"

namespace tavrin {
namespace {

// Held-back samples: every tenth, or sparser so that at most this many are
// coded per candidate; spread over the whole input, so that samples in
// date or topic order are held back from every part of it.
inline constexpr std::size_t HELD_BACK_EVERY = 10;
inline constexpr std::size_t MAX_HELD_BACK = 300;

// The candidates. The length penalty decides between many short samples
// and fewer long ones in the primer, which depends on the domain by a few
// per cent either way; so do a few hundred more new words.
inline constexpr std::array<double, 2> LENGTH_PENALTIES = {50, 500};
inline constexpr std::array<std::size_t, 3> EXTRA_SINGLES = {0, 250, 1000};
// Under a budget the vocabulary's bytes are the primer's loss: the full head
// pays where the samples have many words of their own, a quarter of it where
// a longer primer does more.
inline constexpr std::array<std::size_t, 2> HEAD_DIVISORS = {1, 4};

// The vocabulary may take at most this share of the budget; a larger one is
// learnt smaller. Past it the primer, which does most of the work, would be
// starved.
inline constexpr std::size_t VOCABULARY_SHARE_DIVISOR = 2;

// The greedy primer order is worked out up to this many raw bytes per byte
// of budget left, and never past the primer's limit; packed primers take
// about a third of their raw size.
inline constexpr std::size_t PRIMER_RAW_PER_BYTE = 6;

struct Split {
    std::vector<std::string_view> fit;
    std::vector<std::string_view> held_back;
};

Split split_samples(std::span<const std::string_view> samples) {
    Split split;
    if (samples.size() < MIN_SAMPLES_TO_HOLD_BACK) {
        split.fit.assign(samples.begin(), samples.end());
        return split;
    }
    const std::size_t every = std::max(HELD_BACK_EVERY, (samples.size() + MAX_HELD_BACK - 1) / MAX_HELD_BACK);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        (i % every == 0 ? split.held_back : split.fit).push_back(samples[i]);
    }
    return split;
}

std::string join_samples(std::span<const std::string_view> samples, std::span<const std::size_t> order) {
    std::string joined;
    for (std::size_t i : order) {
        joined.append(samples[i]);
        joined.push_back('\n');
    }
    return joined;
}

std::vector<std::string_view> vocabulary_with_extras(const LearntVocabulary& vocab, std::size_t extras) {
    std::vector<std::string_view> entries;
    entries.reserve(vocab.entries.size());
    const std::size_t cut = std::min(vocab.extras_begin + extras, vocab.extras_end);
    for (std::size_t i = 0; i < vocab.entries.size(); ++i) {
        if (i < cut || i >= vocab.extras_end) entries.push_back(vocab.entries[i]);
    }
    return entries;
}

// SIZE_MAX when the new entries' text is past its limit: samples with many
// long tokens, each seen twice, can make it so.
std::size_t file_size_without_primer(const LearntVocabulary& vocab, const InterruptCheck& interrupt) {
    const std::vector<std::string_view> entries = vocabulary_with_extras(vocab, vocab.extras_end);
    if (new_entries_size(entries) > MAX_NEW_ENTRIES_SIZE) return SIZE_MAX;
    return make_dictionary_bytes(entries, std::nullopt, "", interrupt).size();
}

// Learns the vocabulary of shape, halving the shape until its file with
// every extra and no primer takes at most max_bytes. The head's order moves
// that size by a few bytes only, so each shape is sized unordered first and
// the samples are tokenized to order a head only when that size fits.
LearntVocabulary learn_within(const RankedCandidates& ranked, std::span<const std::string_view> embedded,
                              VocabularyShape shape, std::span<const std::string_view> fit, std::size_t max_bytes,
                              InterruptPoller& poller, const InterruptCheck& interrupt) {
    for (;;) {
        const bool empty = shape.new_singles + shape.embedded_singles + shape.phrases + shape.extra_singles == 0;
        if (empty || file_size_without_primer(learn_vocabulary(ranked, embedded, shape, {}, poller), interrupt) <=
                         max_bytes) {
            LearntVocabulary vocab = learn_vocabulary(ranked, embedded, shape, fit, poller);
            if (empty || file_size_without_primer(vocab, interrupt) <= max_bytes) return vocab;
        }
        shape = {shape.new_singles / 2, shape.embedded_singles / 2, shape.phrases / 2, shape.extra_singles / 2};
    }
}

struct Candidate {
    std::string bytes;
    std::size_t primer_bytes = 0;
};

// Where a primer cut from text within its first max_size bytes ends: after
// the last line feed or blank there, else at the last character boundary.
std::size_t cut_point(std::string_view text, std::size_t max_size) {
    if (max_size >= text.size()) return text.size();
    const std::size_t blank = text.substr(0, max_size).find_last_of("\n ");
    if (blank != std::string_view::npos) return blank + 1;
    std::size_t cut = max_size;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

// The file of entries and router counts whose primer is the longest prefix
// of order (samples joined by line feeds) that keeps the file within size
// and the primer within MAX_PRIMER_SIZE; none when even no primer is too
// much. When not even the first sample fits whole (a long document given as
// one sample), the primer is the longest beginning of it that fits.
std::optional<Candidate> fit_primer(std::span<const std::string_view> entries,
                                    const std::optional<std::vector<int32_t>>& router,
                                    std::span<const std::string_view> fit, std::span<const std::size_t> order,
                                    std::size_t size, const InterruptCheck& interrupt) {
    // Each file packs its primer and its new entries afresh: tens of
    // milliseconds or more, so each is a chance to stop.
    const auto file_of_primer = [&](std::string_view primer) {
        if (interrupt) interrupt();
        return Candidate{make_dictionary_bytes(entries, router, primer, interrupt), primer.size()};
    };
    const auto file_of = [&](std::size_t taken) { return file_of_primer(join_samples(fit, order.first(taken))); };
    Candidate low = file_of(0);
    if (low.bytes.size() > size) return std::nullopt;
    // The samples that can be taken whole within the primer's limit.
    std::size_t takeable = 0;
    for (std::size_t joined = 0; takeable < order.size(); ++takeable) {
        joined += fit[order[takeable]].size() + 1;
        if (joined > MAX_PRIMER_SIZE) break;
    }
    std::size_t fits = 0;
    if (takeable > 0) {
        Candidate all = file_of(takeable);
        if (all.bytes.size() <= size) return all;
        // A longer primer packs longer, bar the odd byte: the search keeps the
        // longest prefix it saw fit, so the result fits whatever the odd byte
        // does.
        std::size_t too_long = takeable;
        while (too_long - fits > 1) {
            const std::size_t mid = fits + (too_long - fits) / 2;
            Candidate trial = file_of(mid);
            if (trial.bytes.size() <= size) {
                fits = mid;
                low = std::move(trial);
            } else {
                too_long = mid;
            }
        }
    }
    if (fits > 0 || order.empty()) return low;
    // The same search over the first sample's beginnings, by the bytes they
    // may take: the primer within fits_bytes ends at fits_cut.
    const std::string_view first = fit[order.front()];
    std::size_t fits_bytes = 0;
    std::size_t fits_cut = 0;
    std::size_t too_long = std::min<std::size_t>(first.size() + 1, MAX_PRIMER_SIZE + 1);
    while (too_long - fits_bytes > 1) {
        const std::size_t mid = fits_bytes + (too_long - fits_bytes) / 2;
        const std::size_t cut = cut_point(first, mid);
        if (cut == fits_cut) {
            // No cut point between the two: the same primer, which fits.
            fits_bytes = mid;
            continue;
        }
        Candidate trial = file_of_primer(first.substr(0, cut));
        if (trial.bytes.size() <= size) {
            fits_bytes = mid;
            fits_cut = cut;
            low = std::move(trial);
        } else {
            too_long = mid;
        }
    }
    return low;
}

// The coded size of each text alone.
std::vector<std::size_t> coded_sizes(const EngineAssets& assets, const PrimedState* primed,
                                     std::span<const std::string_view> texts, const InterruptCheck& interrupt) {
    std::vector<std::size_t> sizes;
    sizes.reserve(texts.size());
    for (std::string_view text : texts) sizes.push_back(compress_text(assets, text, interrupt, primed).size());
    return sizes;
}

std::size_t sum(std::span<const std::size_t> sizes) {
    std::size_t total = 0;
    for (std::size_t size : sizes) total += size;
    return total;
}

// The standard error of the gain 1 - sum(with) / sum(without) as an estimate
// of the gain on texts like the held-back ones (the usual one of a ratio of
// sums, to first order); none for fewer than two samples.
std::optional<double> gain_error(std::span<const std::size_t> with, std::span<const std::size_t> without) {
    const std::size_t n = with.size();
    const double total_without = static_cast<double>(sum(without));
    if (n < 2 || total_without == 0) return std::nullopt;
    const double ratio = static_cast<double>(sum(with)) / total_without;
    double squares = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double residual = static_cast<double>(with[i]) - ratio * static_cast<double>(without[i]);
        squares += residual * residual;
    }
    const auto count = static_cast<double>(n);
    return std::sqrt(squares * count / (count - 1)) / total_without;
}

std::string with_thousands(std::size_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::string with_one_decimal(double x) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.1f", x);
    return text.data();
}

std::string amount_of_bytes(std::size_t n) {
    if (n < 1000) return with_thousands(n) + (n == 1 ? " byte" : " bytes");
    if (n < 1000 * 1000) return with_one_decimal(static_cast<double>(n) / 1e3) + " KB";
    return with_one_decimal(static_cast<double>(n) / 1e6) + " MB";
}

}  // namespace

DictionaryTraining train_dictionary(std::span<const std::string_view> samples, int64_t size_asked,
                                    const InterruptCheck& interrupt) {
    if (size_asked < static_cast<int64_t>(MIN_DICTIONARY_SIZE) ||
        size_asked > static_cast<int64_t>(MAX_DICTIONARY_SIZE)) {
        throw std::invalid_argument("size must be from " + with_thousands(MIN_DICTIONARY_SIZE) + " to " +
                                    with_thousands(MAX_DICTIONARY_SIZE) + " bytes, not " + std::to_string(size_asked));
    }
    const auto size = static_cast<std::size_t>(size_asked);
    DictionaryTraining out;
    out.samples = samples.size();
    for (std::string_view sample : samples) out.sample_bytes += sample.size();
    if (out.sample_bytes == 0) {
        throw std::invalid_argument(samples.empty() ? "no samples to learn from"
                                                    : "no text to learn from: every sample is empty");
    }
    InterruptPoller poller = make_poller(interrupt);
    const Split split = split_samples(samples);
    out.held_back = split.held_back.size();

    const std::vector<std::string> embedded_entries = vocabulary_entries(embedded_vocabulary);
    const std::vector<std::string_view> embedded(embedded_entries.begin(), embedded_entries.end());
    RankedCandidates ranked;
    {
        EntryCounts counts;
        for (std::string_view text : split.fit) count_entries(counts, text, poller);
        ranked = rank_candidates(counts, embedded);
    }
    std::vector<LearntVocabulary> vocabularies;
    for (std::size_t divisor : HEAD_DIVISORS) {
        VocabularyShape shape;
        shape = {shape.new_singles / divisor, shape.embedded_singles / divisor, shape.phrases / divisor,
                 EXTRA_SINGLES.back()};
        vocabularies.push_back(
            learn_within(ranked, embedded, shape, split.fit, size / VOCABULARY_SHARE_DIVISOR, poller, interrupt));
        // Nothing to choose from without held-back samples.
        if (split.held_back.empty()) break;
    }
    const SampleRuns runs = find_sample_runs(split.fit, poller);
    const std::vector<std::size_t> plain_sizes = coded_sizes(*embedded_assets(), nullptr, split.held_back, interrupt);
    out.held_back_plain_bytes = sum(plain_sizes);
    std::vector<std::size_t> best_sizes;

    std::optional<Dictionary> best;
    std::size_t best_vocabulary = 0;
    std::size_t best_order = 0;
    const auto try_candidate = [&](TrainingTrial trial, std::span<const std::string_view> entries,
                                   const std::optional<std::vector<int32_t>>& router,
                                   std::span<const std::size_t> order) -> bool {
        std::optional<Candidate> candidate = fit_primer(entries, router, split.fit, order, size, interrupt);
        if (!candidate) return false;
        trial.file_bytes = candidate->bytes.size();
        trial.primer_bytes = candidate->primer_bytes;
        Dictionary dictionary = load_dictionary(std::move(candidate->bytes), interrupt);
        std::vector<std::size_t> sizes =
            coded_sizes(*dictionary.assets, dictionary.primed.get(), split.held_back, interrupt);
        trial.held_back_bytes = sum(sizes);
        out.trials.push_back(std::move(trial));
        if (best && out.trials.back().held_back_bytes >= out.trials[out.chosen].held_back_bytes) return false;
        out.chosen = out.trials.size() - 1;
        best = std::move(dictionary);
        best_sizes = std::move(sizes);
        return true;
    };

    // With nothing held back there is nothing to choose by: the first
    // candidate is the one that did best most often on the corpora tried.
    const std::size_t penalties = split.held_back.empty() ? 1 : LENGTH_PENALTIES.size();
    std::vector<std::vector<std::size_t>> orders;
    for (std::size_t p = 0; p < penalties; ++p) {
        orders.push_back(coverage_order(split.fit, runs, LENGTH_PENALTIES[p],
                                        std::min<std::size_t>(PRIMER_RAW_PER_BYTE * size, MAX_PRIMER_SIZE), poller));
        for (std::size_t v = 0; v < vocabularies.size(); ++v) {
            const LearntVocabulary& vocab = vocabularies[v];
            const std::size_t available_extras = vocab.extras_end - vocab.extras_begin;
            std::optional<std::size_t> tried;
            for (std::size_t extras : EXTRA_SINGLES) {
                // Asking for more extras than there are would repeat a candidate.
                const std::size_t taken = std::min(extras, available_extras);
                if (taken == tried) continue;
                tried = taken;
                if (try_candidate({LENGTH_PENALTIES[p], vocab.extras_begin, taken, "ones"},
                                  vocabulary_with_extras(vocab, taken), std::nullopt, orders.back())) {
                    best_vocabulary = v;
                    best_order = p;
                }
                if (split.held_back.empty()) break;
            }
        }
    }
    if (!split.held_back.empty() && !out.trials.empty()) {
        // Router tables, measured with the best vocabulary and primer order.
        const TrainingTrial chosen = out.trials[out.chosen];
        const std::vector<std::string_view> entries =
            vocabulary_with_extras(vocabularies[best_vocabulary], chosen.extra_singles);
        const Vocabulary learnt = vocabulary_from_entries(entries);
        const auto counted = [&](RouterState start) {
            return count_router(std::move(start), split.fit, learnt.token_to_id, learnt.expert_capacity, interrupt)
                .counts;
        };
        TrainingTrial trial = chosen;
        trial.router = "samples";
        try_candidate(trial, entries, counted(make_router_state(EXPERT_COUNT)), orders[best_order]);
        trial.router = "embedded+samples";
        try_candidate(trial, entries, counted(*embedded_assets()->router), orders[best_order]);
    }
    if (!best) throw std::invalid_argument("no dictionary fits in " + with_thousands(size) + " bytes");
    if (!split.held_back.empty() && out.held_back_plain_bytes > 0) {
        best->gain = 1.0 - static_cast<double>(out.trials[out.chosen].held_back_bytes) /
                               static_cast<double>(out.held_back_plain_bytes);
        out.gain_error = gain_error(best_sizes, plain_sizes);
    }
    out.dictionary = std::move(*best);
    return out;
}


std::string training_summary(const DictionaryTraining& training) {
    std::string line = "tavrin: dictionary of " + with_thousands(training.dictionary.bytes.size()) + " bytes from " +
                       with_thousands(training.samples) + (training.samples == 1 ? " sample (" : " samples (") +
                       amount_of_bytes(training.sample_bytes) + "); ";
    if (!training.dictionary.gain) {
        return line + "too few samples (" + with_thousands(training.samples) + ", fewer than " +
               with_thousands(MIN_SAMPLES_TO_HOLD_BACK) + ") to hold some back and measure the gain";
    }
    const double gain = *training.dictionary.gain;
    const std::string error =
        training.gain_error ? " \u00b1 " + with_one_decimal(100 * *training.gain_error) + "%" : "";
    return line + with_thousands(training.held_back) + " held-back samples " + with_one_decimal(100 * std::abs(gain)) +
           "%" + error + " " + (gain >= 0 ? "smaller" : "larger") + " than without it";
}

}  // namespace tavrin
