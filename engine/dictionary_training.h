// Training a dictionary (engine/dictionary.h) from a user's samples.
//
// Every choice is made by measurement on samples held back from the rest:
// training learns a vocabulary (text/vocabulary_learning.h) and a primer
// (text/primer_choice.h) from the fit samples, makes a few candidate files
// within the size budget, codes every held-back sample alone with each, and
// keeps the one that gives the fewest bytes. Coding is exact: the sizes are
// those of primed streams, not an estimate.
//
// Training is deterministic: it runs on the calling thread, and every order
// it makes breaks its ties by sample index or by bytes, so the same samples
// and size give the same file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dictionary.h"
#include "text/interrupt.h"

namespace tavrin {

inline constexpr std::size_t DEFAULT_DICTIONARY_SIZE = 65536;
// Below this a file holds the header and hardly a sentence of primer.
inline constexpr std::size_t MIN_DICTIONARY_SIZE = 256;
// The budget stops where the file's texts do. The primer reaches its limit
// (MAX_PRIMER_SIZE) by a budget of some 250 to 300 KB: past it a larger
// budget leaves the file as it is.
inline constexpr std::size_t MAX_DICTIONARY_SIZE = std::size_t{1} << 24;

// With fewer samples than this, none are held back: every one is needed to
// learn from, and a gain measured on two or three would mean nothing.
inline constexpr std::size_t MIN_SAMPLES_TO_HOLD_BACK = 20;

// What one candidate was, and what it gave.
struct TrainingTrial {
    double length_penalty = 0;       // of the primer's coverage choice
    std::size_t head = 0;            // entries before the extras, built-ins included
    std::size_t extra_singles = 0;   // new single entries after the ordered head
    std::string router;              // "ones", "samples" or "embedded+samples"
    std::size_t file_bytes = 0;
    std::size_t primer_bytes = 0;    // raw
    std::size_t held_back_bytes = 0; // the held-back samples coded with it; 0 when none are held back
};

struct DictionaryTraining {
    Dictionary dictionary;  // its gain set when samples were held back
    std::size_t samples = 0;
    std::size_t sample_bytes = 0;
    std::size_t held_back = 0;            // samples
    std::size_t held_back_plain_bytes = 0;  // coded without a dictionary
    std::vector<TrainingTrial> trials;    // in the order they ran
    std::size_t chosen = 0;               // index in trials
    // The standard error of the dictionary's gain, from how the held-back
    // samples' sizes vary; none when fewer than two are held back.
    std::optional<double> gain_error;
};

// Trains a dictionary whose file holds at most size bytes. Throws
// std::invalid_argument for a size outside [MIN_DICTIONARY_SIZE,
// MAX_DICTIONARY_SIZE] and for samples without a byte of text. Polls interrupt
// throughout.
DictionaryTraining train_dictionary(std::span<const std::string_view> samples, int64_t size,
                                    const InterruptCheck& interrupt = {});

// One line (no line feed) that tells a user what training made and whether
// it pays, with the gain's standard error: "tavrin: dictionary of 65,120
// bytes from 9,000 samples (1.2 MB); 300 held-back samples 41.3% ± 1.2%
// smaller than without it".
std::string training_summary(const DictionaryTraining& training);

}  // namespace tavrin
