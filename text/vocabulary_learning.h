// Learning a vocabulary from a user's samples, for a dictionary.
//
// The learnt vocabulary is the embedded one with a head moved to the low ids:
// the most frequent new single tokens, the most frequent embedded ones and
// the most frequent phrases of the samples, ordered by how often the
// tokenizer actually emits each once they are known (a phrase takes its
// words' occurrences; a known word is no longer cut into pieces), so that
// the frequent tokens get the short indexes. Then, unordered, a few more new
// singles, and last every other embedded entry in its own order, which the
// dictionary file spells for free.
//
// Every tie is broken by the entry's bytes, never by hash order: the same
// samples give the same entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "text/interrupt.h"
#include "text/vocabulary.h"

namespace tavrin {

// Occurrences of candidate entries: single tokens (word runs and runs of
// other bytes, as split_tokens cuts them) and phrases of two or three tokens
// separated by exactly one blank (the windows phrase merging looks at), all
// folded to lower case.
struct EntryCounts {
    boost::unordered_flat_map<std::string, uint32_t, StringHash, std::equal_to<>> singles;
    boost::unordered_flat_map<std::string, uint32_t, StringHash, std::equal_to<>> phrases;
};

// Adds the candidates of text to counts. Polls interrupt per token.
void count_entries(EntryCounts& counts, std::string_view text, InterruptPoller& poller);

// How many entries of each kind the head takes, and how many new singles
// follow it.
struct VocabularyShape {
    std::size_t new_singles = 4000;
    std::size_t embedded_singles = 1000;
    std::size_t phrases = 300;
    std::size_t extra_singles = 0;
};

// Only a candidate seen at least this often is worth an id.
inline constexpr uint32_t MIN_ENTRY_COUNT = 2;

// The candidates of counts and the embedded entries (in embedded id order,
// without padding) ranked once, so that several shapes are cheap to learn.
struct RankedCandidates {
    std::vector<std::string> new_singles;       // by count, then bytes
    std::vector<std::string> embedded_singles;  // likewise; no built-in text
    std::vector<std::string> phrases;           // new or embedded; no built-in phrase
    std::vector<uint32_t> new_single_counts;    // beside new_singles
    std::vector<uint32_t> embedded_single_counts;
    std::vector<uint32_t> phrase_counts;
};
RankedCandidates rank_candidates(const EntryCounts& counts, std::span<const std::string_view> embedded);

// A learnt vocabulary's entries in id order, without padding; they pass
// vocabulary_order_problem. The extra singles are [extras_begin, extras_end):
// leaving out any number of them from the back leaves a valid vocabulary.
struct LearntVocabulary {
    std::vector<std::string> entries;
    std::size_t extras_begin = 0;
    std::size_t extras_end = 0;
};

// The head is ordered by the tokens that tokenizing `texts` with the head
// known gives. embedded must hold every built-in phrase and affix, as the
// embedded vocabulary does. Polls interrupt per token.
LearntVocabulary learn_vocabulary(const RankedCandidates& ranked, std::span<const std::string_view> embedded,
                                          const VocabularyShape& shape, std::span<const std::string_view> texts,
                                          InterruptPoller& poller);

}  // namespace tavrin
