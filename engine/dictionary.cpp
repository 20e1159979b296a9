/*
 * Builds dictionary files, loads them and codes texts with them. make_dictionary_bytes expresses a
 * vocabulary as differences from the embedded one (find_changes), packs the new entries and the
 * primer with the embedded assets and writes the sections. load_dictionary goes the other way
 * through unpack_text and apply_changes, and checks the identifier of the rebuilt content before
 * it prepares the primed state. Both directions share embedded_base, which is built once and only
 * read afterwards, and find_changes and apply_changes must stay exact inverses, or a file just
 * written would fail its identifier check on loading.
 */
#include "engine/dictionary.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "codec/decoder.h"
#include "codec/dictionary_format.h"
#include "codec/encoder.h"
#include "codec/file_format.h"
#include "codec/primed_state.h"
#include "data/embedded_assets.h"
#include "engine/asset_id.h"
#include "text/builtin_tables.h"

namespace tavrin {
namespace {

// The embedded assets with what the differences need of them: how many
// entries precede the padding.
struct EmbeddedBase {
    std::shared_ptr<const EngineAssets> assets;
    std::size_t entries = 0;
};

const EmbeddedBase& embedded_base() {
    // Built on first use; C++ makes concurrent first callers wait for it.
    static const EmbeddedBase base = [] {
        const EmbeddedVocabulary& vocabulary = embedded_vocabulary_built();
        EngineAssets assets;
        assets.vocab = vocabulary.vocab;
        assets.router = std::make_shared<const RouterState>(
            to_router_state(parse_router_state(embedded_router_state), EXPERT_COUNT, "<embedded>"));
        // Computed once both assets are set, as it reads them. load_dictionary compares this value
        // with the one a file records.
        assets.id = compute_asset_id(*assets.vocab, *assets.router);
        return EmbeddedBase{std::make_shared<const EngineAssets>(std::move(assets)), vocabulary.entries};
    }();
    return base;
}

std::string_view base_entry(const EmbeddedBase& base, std::size_t id) {
    return entry_text(*base.assets->vocab->id_to_token, id);
}

// The embedded id of text, or -1 when it is no embedded entry (a padding
// entry's text included).
int64_t base_id(const EmbeddedBase& base, std::string_view text) {
    const int32_t id = find_id(base.assets->vocab->token_to_id, text);
    return id >= 0 && static_cast<std::size_t>(id) < base.entries ? id : -1;
}

// How many ids the built-in texts take in a vocabulary that holds
// common_words of the common words.
std::size_t builtin_head(std::size_t common_words) {
    // This is the length of the part that apply_changes lays down before the first head item, and
    // find_changes starts its head at this id. The two must agree on which texts are implied.
    return builtin_phrases.size() + common_words + builtin_affixes.size();
}

// A text packed as the smaller of its stream and itself, the stream only
// within MAX_PACKING_RATIO. The result borrows from owner.
PackedText pack_text(std::string_view text, const EngineAssets& assets, std::string& owner,
                     const InterruptCheck& interrupt) {
    if (text.empty()) return {TextPacking::STORED, 0, {}};
    const Vocabulary& vocab = *assets.vocab;
    owner = encode_text(text, vocab.token_to_id, *assets.router, vocab.expert_count, vocab.expert_capacity, interrupt);
    // A tie goes to the stored form: 1000 bytes that code to 1000 are kept as they are, while 999
    // would be taken as a stream if the ratio allows it.
    if (owner.size() < text.size() && text.size() <= MAX_PACKING_RATIO * owner.size()) {
        return {TextPacking::STREAM, text.size(), owner};
    }
    // The stored form is a view of text itself, so the caller keeps text in place, as well as
    // owner, until the sections are written.
    return {TextPacking::STORED, text.size(), text};
}

std::string unpack_text(const PackedText& text, const EngineAssets& assets, std::string_view what,
                        const InterruptCheck& interrupt) {
    if (text.packing == TextPacking::STORED) return std::string(text.bytes);
    const Vocabulary& vocab = *assets.vocab;
    std::string out;
    try {
        // The decoder is given the size the section declares. Its two kinds of error are reported
        // again as dictionary errors that begin with what, so the message names the section; an
        // exception of another type, such as std::bad_alloc, passes through unchanged.
        out = decode_text(text.bytes, *vocab.id_to_token, vocab.token_to_id, *assets.router, vocab.expert_count,
                          vocab.expert_capacity, static_cast<std::size_t>(text.size), interrupt);
    } catch (const std::invalid_argument& error) {
        require_dictionary(false, std::string(what) + ": " + error.what());
    } catch (const std::runtime_error& error) {
        require_dictionary(false, std::string(what) + ": " + error.what());
    }
    // A decode that succeeds can still yield a different length from the one declared, so the two
    // are compared before the text is used.
    require_dictionary(out.size() == text.size, std::string(what) + ": the stream holds " +
                                                    std::to_string(out.size()) + " bytes, not " +
                                                    std::to_string(text.size));
    return out;
}

// The texts of text joined by line feeds; none for the empty text.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    if (text.empty()) return lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        // On the last line end is npos and the count is huge, which substr clamps to the rest of
        // the text. "a\nb" gives two lines, and "a\n" gives "a" and an empty one.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) return lines;
        start = end + 1;
    }
}

// The vocabulary the changes spell: its entries in id order. The views point
// into new_entries and into the embedded vocabulary.
std::vector<std::string_view> apply_changes(const VocabularyChanges& changes, std::string_view new_entries,
                                            const EmbeddedBase& base) {
    // An entry starts as FREE, and those still FREE at the end form the implied tail. FIXED marks
    // the phrases and affixes, so that a dropped run that covers one is refused; they turn to
    // PLACED when the built-in texts are laid down.
    enum : uint8_t { FREE, PLACED, DROPPED, FIXED };
    std::vector<uint8_t> state(base.entries, FREE);
    // Every built-in text is an embedded entry.
    for (std::string_view text : builtin_phrases) state[static_cast<std::size_t>(base_id(base, text))] = FIXED;
    for (std::string_view text : builtin_affixes) state[static_cast<std::size_t>(base_id(base, text))] = FIXED;
    for (const DroppedRun& run : changes.dropped) {
        // The sum is taken in 64 bits so that a large first and count cannot wrap round to a small
        // number and pass. The check comes before the loop because the loop indexes state without
        // one.
        require_dictionary(uint64_t{run.first} + run.count <= base.entries,
                           "vocabulary section: dropped run " + std::to_string(run.first) + ".." +
                               std::to_string(run.first + run.count - 1) + " is past the embedded entries (" +
                               std::to_string(base.entries) + ")");
        for (std::size_t id = run.first; id < run.first + run.count; ++id) {
            require_dictionary(state[id] != FIXED, "vocabulary section: embedded entry " + std::to_string(id) +
                                                       " is a built-in phrase or affix, which no vocabulary drops");
            state[id] = DROPPED;
        }
    }

    std::vector<std::string_view> entries;
    auto place_builtin = [&](std::string_view text) {
        const int64_t id = base_id(base, text);
        // A common word may be dropped; the phrases and affixes never are.
        if (state[static_cast<std::size_t>(id)] == DROPPED) return;
        // Marking the text as placed keeps it out of the tail and makes a head item that names it
        // again an error.
        state[static_cast<std::size_t>(id)] = PLACED;
        entries.push_back(text);
    };
    for (std::string_view text : builtin_phrases) place_builtin(text);
    for (std::string_view text : builtin_common_words) place_builtin(text);
    for (std::string_view text : builtin_affixes) place_builtin(text);

    const std::vector<std::string_view> new_texts = split_lines(new_entries);
    // The counts are compared before the loop below, which takes new_texts[next_new++] without a
    // bounds check. Equal counts also mean that no new text is left over.
    const std::size_t new_items = static_cast<std::size_t>(std::ranges::count(changes.head, NEW_ENTRY));
    require_dictionary(new_items == new_texts.size(), "vocabulary section: " + std::to_string(new_items) +
                                                          " new entry items, but the new entries' text holds " +
                                                          std::to_string(new_texts.size()));
    std::size_t next_new = 0;
    for (std::size_t i = 0; i < changes.head.size(); ++i) {
        const uint32_t item = changes.head[i];
        if (item == NEW_ENTRY) {
            entries.push_back(new_texts[next_new++]);
            continue;
        }
        // An item holds the embedded id plus one, so item 5 names entry 4.
        const std::size_t id = item - 1;
        const std::string where = "vocabulary section: item " + std::to_string(i) + " names embedded entry " +
                                  std::to_string(id);
        require_dictionary(id < base.entries, where + ", past the embedded entries (" + std::to_string(base.entries) + ")");
        require_dictionary(state[id] == FREE,
                           where + (state[id] == PLACED ? ", which is placed already" : ", which is dropped"));
        state[id] = PLACED;
        entries.push_back(base_entry(base, id));
    }
    // The tail is counted before it is appended, so a vocabulary over the limit is refused before
    // the list grows to hold it.
    const std::size_t rest = static_cast<std::size_t>(std::ranges::count(state, FREE));
    require_dictionary(entries.size() + rest <= MAX_DICTIONARY_ENTRIES,
                       "vocabulary section: " + std::to_string(entries.size() + rest) +
                           " entries exceed the limit " + std::to_string(MAX_DICTIONARY_ENTRIES));
    entries.reserve(entries.size() + rest);
    // What was neither placed nor dropped follows in embedded order without being listed. If 10 to
    // 14 are the only ids that are not built in, 11 is dropped and the head is a new entry and
    // then 13, the result after the built-in texts is the new entry, 13, 10, 12, 14.
    for (std::size_t id = 0; id < base.entries; ++id) {
        if (state[id] == FREE) entries.push_back(base_entry(base, id));
    }
    return entries;
}

// The changes that spell entries (which pass vocabulary_order_problem), with
// the longest implied tail; the new entries' texts go to new_entries.
VocabularyChanges find_changes(std::span<const std::string_view> entries, const EmbeddedBase& base,
                               std::string& new_entries) {
    std::vector<int64_t> ids(entries.size());
    std::vector<bool> present(base.entries, false);
    std::size_t common_words = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ids[i] = base_id(base, entries[i]);
        if (ids[i] >= 0) present[static_cast<std::size_t>(ids[i])] = true;
        // A vocabulary may lack some common words, so those present are counted to find where the
        // built-in texts end. A missing one is left unmarked in present and comes out as dropped
        // below.
        if (std::ranges::find(builtin_common_words, entries[i]) != builtin_common_words.end()) ++common_words;
    }
    const std::size_t first = builtin_head(common_words);
    // The tail: the longest run at the end of embedded entries in embedded order.
    std::size_t tail = entries.size();
    while (tail > first && ids[tail - 1] >= 0 && (tail == entries.size() || ids[tail - 1] < ids[tail])) --tail;

    VocabularyChanges changes;
    std::vector<std::string_view> new_texts;
    // Entries before first are implied by the built-in texts and those from tail on by embedded
    // order, so only the ones between are written. For ids -1, 13, 10, 12, 14 after the built-in
    // texts, the tail grows back from 14 to 10 and stops because 13 is not below 10; the head is
    // then a new entry and 13.
    for (std::size_t i = first; i < tail; ++i) {
        if (ids[i] < 0) {
            changes.head.push_back(NEW_ENTRY);
            new_texts.push_back(entries[i]);
        } else {
            changes.head.push_back(embedded_item(static_cast<uint32_t>(ids[i])));
        }
    }
    // Line feeds go between the texts and not after the last, because split_lines would read a
    // closing one as a further, empty entry.
    for (std::size_t i = 0; i < new_texts.size(); ++i) {
        if (i > 0) new_entries.push_back('\n');
        new_entries.append(new_texts[i]);
    }
    for (std::size_t id = 0; id < base.entries; ++id) {
        if (present[id]) continue;
        // An absent id that directly follows the last run extends it; otherwise it starts a run.
        // Absent ids 4, 5, 6 and 9 become {4, 3} and {9, 1}.
        if (!changes.dropped.empty() && changes.dropped.back().first + changes.dropped.back().count == id) {
            ++changes.dropped.back().count;
        } else {
            changes.dropped.push_back({static_cast<uint32_t>(id), 1});
        }
    }
    return changes;
}

RouterState router_of(const std::optional<std::vector<int32_t>>& counts) {
    return counts ? router_state_from_counts(EXPERT_COUNT, *counts) : make_router_state(EXPERT_COUNT);
}

}  // namespace

std::shared_ptr<const EngineAssets> embedded_assets() { return embedded_base().assets; }

std::string compress_with_dictionary(const Dictionary& dictionary, std::string_view text,
                                     const InterruptCheck& interrupt) {
    return compress_text(*dictionary.assets, text, interrupt, dictionary.primed.get());
}

std::string decompress_with_dictionary(const Dictionary& dictionary, std::string_view packed, std::size_t max_size,
                                       const InterruptCheck& interrupt) {
    try {
        return decompress_text(*dictionary.assets, packed, interrupt, dictionary.primed.get(), max_size);
    } catch (const TextPastLimit&) {
        // The stream says nothing of its text's size: only decoding finds
        // that it goes on past the caller's bound.
        throw std::invalid_argument("the text exceeds max_length " + std::to_string(max_size));
    }
}

Dictionary load_dictionary(std::string bytes, const InterruptCheck& interrupt) {
    const DictionarySections sections = read_dictionary(bytes);
    const EmbeddedBase& base = embedded_base();
    // This check comes before any unpacking: the changes name entries by embedded id and the
    // packed texts were coded with the embedded assets, so under other assets both would mean
    // something else.
    require_dictionary(sections.asset_id == base.assets->id,
                       "made against the embedded assets " + asset_id_hex(sections.asset_id) +
                           ", but this tavrin embeds " + asset_id_hex(base.assets->id));

    Dictionary dictionary;
    EngineAssets assets;
    {
        // The new entries' text and the list of entries are gone before the
        // primer is prepared, where the load's memory peaks.
        const std::string new_entries = unpack_text(sections.vocabulary.new_entries, *base.assets,
                                                    "vocabulary section: new entries", interrupt);
        const std::vector<std::string_view> entries = apply_changes(sections.vocabulary, new_entries, base);
        // Changes that are valid one by one can still spell a list in an order no vocabulary may
        // have, so the finished list is checked as a whole.
        const std::string problem = vocabulary_order_problem(entries);
        require_dictionary(problem.empty(), "vocabulary section: " + problem);
        assets.vocab = std::make_shared<const Vocabulary>(vocabulary_from_entries(entries));
        dictionary.entries = entries.size();
    }
    assets.router = std::make_shared<const RouterState>(router_of(sections.router_counts));
    assets.id = compute_asset_id(*assets.vocab, *assets.router);

    std::string primer = unpack_text(sections.primer, *base.assets, "primer section", interrupt);
    // The identifier is taken from the rebuilt content while primer and assets are still in place,
    // as both are moved from below. A mismatch is thus found before the work of preparing the
    // primed state.
    dictionary.id = compute_dictionary_id(*assets.vocab, *assets.router, primer);
    require_dictionary(dictionary.id == sections.dictionary_id,
                       "identifier mismatch (the header says " + asset_id_hex(sections.dictionary_id) +
                           ", the content gives " + asset_id_hex(dictionary.id) + ")");
    dictionary.assets = std::make_shared<const EngineAssets>(std::move(assets));
    // Moved only after the last use of sections, whose packed texts are views into bytes.
    dictionary.bytes = std::move(bytes);
    dictionary.primed =
        std::make_shared<const PrimedState>(make_primed_state(*dictionary.assets, std::move(primer), interrupt));
    // Taken from the primed state, which now owns the text, because primer was moved from in the
    // call above.
    dictionary.primer = *dictionary.primed->text;
    return dictionary;
}

std::size_t new_entries_size(std::span<const std::string_view> entries) {
    const EmbeddedBase& base = embedded_base();
    std::size_t size = 0;
    std::size_t count = 0;
    for (std::string_view entry : entries) {
        if (base_id(base, entry) >= 0) continue;
        size += entry.size();
        ++count;
    }
    // This equals the length of the text find_changes joins: new entries "ab" and "cde" give 5 + 2
    // - 1 = 6. Without new entries the subtraction would wrap below zero, hence the separate case.
    return count == 0 ? 0 : size + count - 1;
}

std::string make_dictionary_bytes(std::span<const std::string_view> entries,
                                  const std::optional<std::vector<int32_t>>& router_counts, std::string_view primer,
                                  const InterruptCheck& interrupt) {
    // The order is checked first because find_changes relies on it: it takes the built-in texts to
    // fill the first ids and does not list them.
    const std::string problem = vocabulary_order_problem(entries);
    require_dictionary(problem.empty(), "the vocabulary: " + problem);
    require_dictionary(entries.size() <= MAX_DICTIONARY_ENTRIES,
                       "the vocabulary's " + std::to_string(entries.size()) + " entries exceed the limit " +
                           std::to_string(MAX_DICTIONARY_ENTRIES));
    require_dictionary(primer.size() <= MAX_PRIMER_SIZE, "the primer's " + std::to_string(primer.size()) +
                                                             " bytes exceed the limit " +
                                                             std::to_string(MAX_PRIMER_SIZE));
    require_dictionary(!router_counts || router_counts->size() == DICTIONARY_ROUTER_COUNTS,
                       "the router table needs " + std::to_string(DICTIONARY_ROUTER_COUNTS) + " counts, not " +
                           std::to_string(router_counts ? router_counts->size() : 0));
    const RouterState router = router_of(router_counts);
    const EmbeddedBase& base = embedded_base();

    DictionarySections sections;
    sections.asset_id = base.assets->id;
    std::string new_entries;
    sections.vocabulary = find_changes(entries, base, new_entries);
    // This limit can be checked only now, since find_changes decides which entries are new. It
    // applies to the joined text before packing, line feeds included.
    require_dictionary(new_entries.size() <= MAX_NEW_ENTRIES_SIZE,
                       "the new entries' " + std::to_string(new_entries.size()) + " bytes exceed the limit " +
                           std::to_string(MAX_NEW_ENTRIES_SIZE));
    // The packed text may be a view into this string, so it must live until write_dictionary has
    // run. The primer gets a string of its own, as reusing this one would overwrite the entries'
    // stream.
    std::string packed_entries;
    sections.vocabulary.new_entries = pack_text(new_entries, *base.assets, packed_entries, interrupt);
    // The all-ones table is what no router section means: one table, one spelling.
    if (router_counts && std::ranges::any_of(*router_counts, [](int32_t count) { return count != 1; })) {
        sections.router_counts = router_counts;
    }
    std::string packed_primer;
    sections.primer = pack_text(primer, *base.assets, packed_primer, interrupt);
    // Computed from the full entries and router rather than from the changes, the way
    // load_dictionary does after rebuilding them. Leaving out an all-ones table does not alter it,
    // since router_of gives the same counts for both.
    sections.dictionary_id = compute_dictionary_id(vocabulary_from_entries(entries), router, primer);
    return write_dictionary(sections);
}

}  // namespace tavrin
