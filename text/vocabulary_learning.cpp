/*
 * Learns a vocabulary from sample texts in three steps that must run in order. Tokens and short
 * phrases are first counted in folded form, and the counts may grow over many texts. The counts
 * are then cut off, ranked and split by whether the embedded vocabulary has the text. Finally the
 * best candidates form a trial vocabulary, the texts are tokenized with it, and the candidates are
 * reordered by how often they are really emitted. The built-in texts stay in front throughout, and
 * embedded entries not chosen follow at the end.
 */
#include "text/vocabulary_learning.h"

#include <algorithm>
#include <utility>

#include <boost/unordered/unordered_flat_set.hpp>

#include "text/builtin_tables.h"
#include "text/case_model.h"
#include "text/tokenizer.h"

namespace tavrin {
namespace {

using TextSet = boost::unordered_flat_set<std::string_view, StringHash>;
using Counts = decltype(EntryCounts::singles);

// Looks up by view first, so a key string is built only for a text not yet counted.
void add(Counts& counts, std::string_view text) {
    const auto it = counts.find(text);
    if (it != counts.end()) {
        ++it->second;
    } else {
        counts.emplace(std::string(text), 1u);
    }
}

// Folds ASCII only and maps one byte to one byte, so offsets into a text hold for its folded copy
// too.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text is a view of a key in the counts, which must stay unchanged while this is in use.
struct Ranked {
    std::string_view text;
    uint32_t count;
};

// The entries of counts seen often enough, most frequent first; ties by bytes.
std::vector<Ranked> ranked(const Counts& counts) {
    std::vector<Ranked> out;
    for (const auto& [text, count] : counts) {
        if (count >= MIN_ENTRY_COUNT) out.push_back({text, count});
    }
    // Keys are distinct, so no two entries compare equal and the result does not depend on the
    // order in which the map is walked.
    std::ranges::sort(out, [](const Ranked& a, const Ranked& b) {
        return a.count != b.count ? a.count > b.count : a.text < b.text;
    });
    return out;
}

// The texts every vocabulary numbers first (vocabulary_order_problem), for a
// vocabulary holding the entries of known.
std::vector<std::string_view> builtin_texts(const TextSet& known) {
    std::vector<std::string_view> texts(builtin_phrases.begin(), builtin_phrases.end());
    for (std::string_view word : builtin_common_words) {
        if (known.contains(word)) texts.push_back(word);
    }
    texts.insert(texts.end(), builtin_affixes.begin(), builtin_affixes.end());
    return texts;
}

}  // namespace

// Tokens are split from the original text, and their offsets then cut the same spans from the
// folded copy. "One of the" raises six counts: "one", "of", "the", "one of", "of the" and "one of
// the". With two blanks after "One", only "of the" remains of the phrases.
void count_entries(EntryCounts& counts, std::string_view text, InterruptPoller& poller) {
    std::string folded(text);
    std::ranges::transform(folded, folded.begin(), fold);
    const std::vector<Token> tokens = split_tokens(text).tokens;
    // Pointer difference, valid only because the surfaces are views into text itself, not into the
    // folded copy.
    const auto begin = [&](std::size_t i) { return static_cast<std::size_t>(tokens[i].surface.data() - text.data()); };
    const auto end = [&](std::size_t i) { return begin(i) + tokens[i].surface.size(); };
    const std::string_view all(folded);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        poll(poller);
        add(counts.singles, all.substr(begin(i), tokens[i].surface.size()));
        // A phrase's words are separated by exactly one blank; its bytes are
        // one span of the text.
        if (i + 1 < tokens.size() && tokens[i].space_after == " ") {
            add(counts.phrases, all.substr(begin(i), end(i + 1) - begin(i)));
            if (i + 2 < tokens.size() && tokens[i + 1].space_after == " ") {
                add(counts.phrases, all.substr(begin(i), end(i + 2) - begin(i)));
            }
        }
    }
}

RankedCandidates rank_candidates(const EntryCounts& counts, std::span<const std::string_view> embedded) {
    const TextSet known(embedded.begin(), embedded.end());
    const std::vector<std::string_view> fixed = builtin_texts(known);
    const TextSet builtin(fixed.begin(), fixed.end());
    RankedCandidates out;
    for (const Ranked& entry : ranked(counts.singles)) {
        // Built-in texts already have their place in front; ranking them again would repeat an
        // entry.
        if (builtin.contains(entry.text)) continue;
        if (known.contains(entry.text)) {
            out.embedded_singles.emplace_back(entry.text);
            out.embedded_single_counts.push_back(entry.count);
        } else {
            out.new_singles.emplace_back(entry.text);
            out.new_single_counts.push_back(entry.count);
        }
    }
    for (const Ranked& entry : ranked(counts.phrases)) {
        if (builtin.contains(entry.text)) continue;
        out.phrases.emplace_back(entry.text);
        out.phrase_counts.push_back(entry.count);
    }
    return out;
}

// The candidates must come from rank_candidates with the same embedded list: extras are appended
// without a check against the rest, relying on new singles not being embedded.
LearntVocabulary learn_vocabulary(const RankedCandidates& ranked, std::span<const std::string_view> embedded,
                                          const VocabularyShape& shape, std::span<const std::string_view> texts,
                                          InterruptPoller& poller) {
    struct HeadEntry {
        std::string_view text;
        uint32_t count;        // in the samples, as counted
        // Differs from count because counted spans overlap: each word inside a phrase is counted
        // as well, though the tokenizer may emit the phrase as one token.
        uint64_t actual = 0;   // as the tokenizer emits it with the head known
    };
    std::vector<HeadEntry> head;
    const auto take = [&head](const std::vector<std::string>& entries, const std::vector<uint32_t>& counts,
                              std::size_t from, std::size_t n) {
        for (std::size_t i = from; i < std::min(entries.size(), from + n); ++i) head.push_back({entries[i], counts[i]});
    };
    take(ranked.new_singles, ranked.new_single_counts, 0, shape.new_singles);
    take(ranked.embedded_singles, ranked.embedded_single_counts, 0, shape.embedded_singles);
    take(ranked.phrases, ranked.phrase_counts, 0, shape.phrases);

    const std::vector<std::string_view> fixed = builtin_texts(TextSet(embedded.begin(), embedded.end()));
    TextSet placed(fixed.begin(), fixed.end());
    for (const HeadEntry& entry : head) placed.insert(entry.text);
    std::vector<std::string_view> rest;
    // Keeps the embedded order, leaving out texts already placed in front or in the head, so that
    // no entry appears twice.
    for (std::string_view text : embedded) {
        if (!placed.contains(text)) rest.push_back(text);
    }

    // The tokens the texts give with the head known, counted by id.
    std::vector<std::string_view> trial(fixed);
    for (const HeadEntry& entry : head) trial.push_back(entry.text);
    trial.insert(trial.end(), rest.begin(), rest.end());
    const Vocabulary vocab = vocabulary_from_entries(trial);
    std::vector<uint64_t> emitted(fixed.size() + head.size());
    for (std::string_view text : texts) {
        for (const Token& token : tokenize(text, vocab.token_to_id).tokens) {
            poll(poller);
            const int32_t id = find_folded_id(vocab.token_to_id, token.surface);
            // Skips unknown tokens (negative ids) and ids past the head, which belong to the rest
            // or the padding.
            if (id >= 0 && static_cast<std::size_t>(id) < emitted.size()) ++emitted[static_cast<std::size_t>(id)];
        }
    }
    // Must precede the sort: head[i] has trial id fixed.size() + i only while the head is in trial
    // order.
    for (std::size_t i = 0; i < head.size(); ++i) head[i].actual = emitted[fixed.size() + i];
    std::ranges::sort(head, [](const HeadEntry& a, const HeadEntry& b) {
        if (a.actual != b.actual) return a.actual > b.actual;
        if (a.count != b.count) return a.count > b.count;
        return a.text < b.text;
    });

    LearntVocabulary out;
    std::vector<std::string>& entries = out.entries;
    entries.assign(fixed.begin(), fixed.end());
    entries.reserve(trial.size() + shape.extra_singles);
    for (const HeadEntry& entry : head) entries.emplace_back(entry.text);
    out.extras_begin = entries.size();
    // Extras continue where the head's new singles stopped. With 10 new singles, shape.new_singles
    // 6 and extra_singles 8, the end is min(10, 14) = 10, so indexes 6 to 9 are added; with only 4
    // new singles the range is empty. They took no part in the trial and keep their rank order.
    const std::size_t extras_end = std::min(ranked.new_singles.size(), shape.new_singles + shape.extra_singles);
    for (std::size_t i = std::min(shape.new_singles, extras_end); i < extras_end; ++i) {
        entries.push_back(ranked.new_singles[i]);
    }
    out.extras_end = entries.size();
    entries.insert(entries.end(), rest.begin(), rest.end());
    return out;
}

}  // namespace tavrin
