/*
 * Turns a word list into a Vocabulary whose token ids are positions in an ordered list of texts.
 * vocabulary_entries cleans, deduplicates and orders the lines, and vocabulary_from_entries stores
 * them, pads them to fill the experts and has index_entries derive the lookup tables from the
 * stored texts. Both directions, text to id and id to text, share one immutable EntryTexts.
 * build_vocabulary runs this chain on given text, while load_vocabulary runs it on a file or falls
 * back to the embedded vocabulary, built once per process. vocabulary_order_problem checks a
 * finished list against the same ordering rules.
 */
#include "text/vocabulary.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>

#include <boost/unordered/unordered_flat_map.hpp>

#include "data/embedded_assets.h"
#include "text/builtin_tables.h"
#include "text/case_model.h"
#include "text/read_file.h"

namespace tavrin {
namespace {

// Strips blanks from both ends but carriage returns and line feeds from the back only; tabs stay
// part of the entry. A line of blanks comes back empty, which the caller skips.
std::string_view trim_entry(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) {
        line.remove_suffix(1);
    }
    while (!line.empty() && line.front() == ' ') {
        line.remove_prefix(1);
    }
    return line;
}

// The new text takes the current record count as its id, so the order of calls fixes the ids.
// Short texts sit inside the record; a longer one goes to long_texts and its record holds offset
// and size instead.
void append_entry(EntryTexts& texts, std::string_view text) {
    EntryRecord record;
    if (text.size() <= MAX_INLINE_TEXT) {
        record.size = static_cast<uint8_t>(text.size());
        std::ranges::copy(text, record.bytes.begin());
    } else {
        // Bounds the end of the appended text, so its offset and size both fit in 32 bits. The
        // subtraction cannot wrap, because this same check has kept long_texts within UINT32_MAX.
        if (text.size() > UINT32_MAX - texts.long_texts.size()) throw std::length_error("vocabulary larger than 4 GiB");
        const std::array<uint32_t, 2> offset_size{static_cast<uint32_t>(texts.long_texts.size()),
                                                  static_cast<uint32_t>(text.size())};
        record.size = LONG_TEXT;
        std::memcpy(record.bytes.data(), offset_size.data(), sizeof offset_size);
        texts.long_texts.append(text);
    }
    const std::size_t id = texts.records.size();
    // cased holds one bit per id, in words of 64. A new word is needed at ids 0, 64, 128 and so
    // on; id 130 is bit 2 of word 2.
    if (id % 64 == 0) texts.cased.push_back(0);
    if (is_cased(text)) texts.cased.back() |= uint64_t{1} << (id % 64);
    texts.records.push_back(record);
}

// The lookup side of texts.
TokenMap index_entries(std::shared_ptr<const EntryTexts> texts) {
    TokenMap map;
    map.texts = std::move(texts);
    // Bound to the map's own pointer, since texts is empty after the move. The hash and equality
    // of ids keep this address, so the EntryTexts must live as long as the table; map.texts sees
    // to that.
    const EntryTexts& entries = *map.texts;
    map.ids = IdTable(0, EntryHash{&entries}, EntryEqual{&entries});
    // Not reserved for every entry: the three in ten that do not pack would
    // double the short table (2 MB against 1 MB for the embedded vocabulary).
    // Highest id first, so that a text that is there twice keeps its higher id
    // (insert and try_emplace leave an equal element in place).
    for (std::size_t id = entry_count(entries); id-- > 0;) {
        if (const std::optional<uint64_t> packed = packed_key(entry_text(entries, id))) {
            map.short_texts.try_emplace(*packed, ShortText{static_cast<int32_t>(id), 0});
        } else {
            map.ids.insert(static_cast<int32_t>(id));
        }
    }

    for (std::size_t id = 0; id < entry_count(entries); ++id) {
        const std::string_view text = entry_text(entries, id);
        // Bit n of a start's mask says that some entry of n bytes begins that way, so a lookup can
        // rule out lengths without hashing. START_SLOTS means the text's start has no slot.
        if (text.size() >= 3 && text.size() <= MAX_INDEXED_LENGTH && start_slot(text) != START_SLOTS) {
            map.lengths_by_start[start_slot(text)] |= uint32_t{1} << text.size();
        }
        if (text.find(' ') == std::string_view::npos) continue;
        // For "as well as", the whole text gets PHRASE_ENTRY, "as" gets PHRASE_HEAD and "as well"
        // gets PHRASE_PREFIX. Bits are or-ed in because one text can play several roles in
        // different phrases.
        map.phrase_parts[std::string(text)] |= PHRASE_ENTRY;
        for (std::size_t blank = text.find(' '); blank != std::string_view::npos; blank = text.find(' ', blank + 1)) {
            const bool first = text.find(' ') == blank;
            map.phrase_parts[std::string(text.substr(0, blank))] |= first ? PHRASE_HEAD : PHRASE_PREFIX;
            // The search gives npos after the last blank, and min turns that into the end of the
            // text. In "as well as" the words found are "well" (4 bytes, under 'w') and "as" (2
            // bytes, under 'a').
            const std::size_t word_end = std::min(text.find(' ', blank + 1), text.size());
            const std::string_view word = text.substr(blank + 1, word_end - (blank + 1));
            if (!word.empty() && word.size() <= MAX_INDEXED_LENGTH) {
                map.phrase_word_lengths_by_first[static_cast<unsigned char>(word[0])] |= uint32_t{1} << word.size();
            }
        }
    }
    for (const auto& [text, part] : map.phrase_parts) {
        // Order does not matter here: every text only sets bits.
        if (!text.empty() && text.size() <= MAX_INDEXED_LENGTH) {
            map.phrase_lengths_by_first[static_cast<unsigned char>(text[0])] |= uint32_t{1} << text.size();
        }
        // Must follow the id loop: a slot created here first would make try_emplace there leave
        // the id out. A part that is no entry itself gets a new slot here, with only phrase_part
        // set.
        if (const std::optional<uint64_t> packed = packed_key(text)) map.short_texts[*packed].phrase_part = part;
    }
    // The phrase parts that pack are asked in short_texts only.
    boost::unordered::erase_if(map.phrase_parts, [](const auto& text_part) { return packed_key(text_part.first).has_value(); });
    return map;
}

}  // namespace

std::vector<std::string> vocabulary_entries(std::string_view source) {
    // Entries in source order; the first occurrence of a text keeps its place.
    // The index's keys view the entries themselves: room for every line is
    // reserved up front, so that no entry moves while the index is in use.
    const std::size_t most =
        static_cast<std::size_t>(std::ranges::count(source, '\n')) + 1 + builtin_affixes.size() + builtin_phrases.size();
    std::vector<std::string> entries;
    entries.reserve(most);
    boost::unordered_flat_map<std::string_view, uint32_t, StringHash> index;
    index.reserve(most);
    auto add = [&](std::string text) {
        // Stored before it is looked up, because the index key has to view the string in its final
        // place. A duplicate is popped again, and the index still points at the first occurrence.
        entries.push_back(std::move(text));
        if (!index.try_emplace(entries.back(), static_cast<uint32_t>(entries.size() - 1)).second) entries.pop_back();
    };

    while (!source.empty()) {
        const std::size_t end = source.find('\n');
        const std::string_view line = source.substr(0, end);
        // A last line without a line feed takes the whole remainder, which ends the loop.
        source.remove_prefix(end == std::string_view::npos ? source.size() : end + 1);
        const std::string_view entry = trim_entry(line);
        // Lower-casing comes before deduplication, so lines that differ only in case become one
        // entry.
        if (!entry.empty()) add(to_lower_case(entry));
    }
    for (std::string_view affix : builtin_affixes) add(std::string(affix));
    for (std::string_view phrase : builtin_phrases) add(std::string(phrase));

    // Id order: built-in phrases, the common words the source holds, affixes,
    // the rest. The order is settled before any entry moves out.
    std::vector<uint32_t> order;
    order.reserve(entries.size());
    // A text found in several of the lists below is placed once, at its earliest position.
    std::vector<bool> placed(entries.size());
    auto place = [&](uint32_t i) {
        if (!placed[i]) {
            placed[i] = true;
            order.push_back(i);
        }
    };
    auto place_text = [&](std::string_view text) {
        // Common words are not added to entries above, so one the source lacks is simply skipped
        // here. Phrases and affixes were added and are always found.
        if (const auto it = index.find(text); it != index.end()) place(it->second);
    };
    for (std::string_view text : builtin_phrases) place_text(text);
    for (std::string_view text : builtin_common_words) place_text(text);
    for (std::string_view text : builtin_affixes) place_text(text);
    for (uint32_t i = 0; i < entries.size(); ++i) place(i);
    std::vector<std::string> ordered;
    ordered.reserve(order.size());
    for (const uint32_t i : order) ordered.push_back(std::move(entries[i]));
    return ordered;
}

// Returns an empty string when the list is in order, otherwise a description of the first problem
// met. The test for an empty text comes first because front and back need at least one byte.
std::string vocabulary_order_problem(std::span<const std::string_view> entries) {
    const auto entry_name = [](std::size_t id) { return "entry " + std::to_string(id); };
    boost::unordered_flat_map<std::string_view, std::size_t, StringHash> ids;
    ids.reserve(entries.size());
    for (std::size_t id = 0; id < entries.size(); ++id) {
        const std::string_view text = entries[id];
        if (text.empty()) return entry_name(id) + " is empty";
        if (text.find('\n') != std::string_view::npos) return entry_name(id) + " holds a line feed";
        if (text.front() == ' ') return entry_name(id) + " begins with a blank";
        if (text.back() == ' ' || text.back() == '\r') return entry_name(id) + " ends with a blank or carriage return";
        if (std::ranges::any_of(text, [](char c) { return c >= 'A' && c <= 'Z'; })) {
            return entry_name(id) + " holds a capital letter";
        }
        const auto [at, added] = ids.try_emplace(text, id);
        if (!added) return entry_name(id) + " repeats " + entry_name(at->second);
    }
    // The texts every vocabulary numbers first, as vocabulary_entries places them.
    std::vector<std::string_view> first(builtin_phrases.begin(), builtin_phrases.end());
    for (std::string_view word : builtin_common_words) {
        if (ids.contains(word)) first.push_back(word);
    }
    first.insert(first.end(), builtin_affixes.begin(), builtin_affixes.end());
    for (std::size_t id = 0; id < first.size(); ++id) {
        // The expected texts can outnumber the entries, so the bound is tested before entries[id]
        // is read.
        if (id >= entries.size()) return "the vocabulary has no \"" + std::string(first[id]) + "\"";
        if (entries[id] != first[id]) {
            return entry_name(id) + " is not \"" + std::string(first[id]) +
                   "\" (the built-in phrases, the common words present and the affixes come first, in that order)";
        }
    }
    return {};
}

Vocabulary vocabulary_from_entries(std::span<const std::string_view> entries) {
    Vocabulary vocab;
    vocab.expert_count = EXPERT_COUNT;
    // Rounds up, so that experts times capacity covers every entry. If EXPERT_COUNT were 8, 20
    // entries would give capacity 3 and a total of 24, and ids 20 to 23 would become "padding20"
    // to "padding23".
    vocab.expert_capacity = static_cast<int32_t>((entries.size() + EXPERT_COUNT - 1) / EXPERT_COUNT);
    const auto total = static_cast<std::size_t>(vocab.expert_count) * static_cast<std::size_t>(vocab.expert_capacity);
    EntryTexts texts;
    texts.records.reserve(total);
    // The bytes are copied into texts, so the caller's views need to last only for this call.
    for (std::string_view text : entries) append_entry(texts, text);
    for (std::size_t id = entry_count(texts); id < total; ++id) append_entry(texts, "padding" + std::to_string(id));
    vocab.token_to_id = index_entries(std::make_shared<const EntryTexts>(std::move(texts)));
    vocab.id_to_token = vocab.token_to_id.texts;
    return vocab;
}

namespace {

// The lines build_vocabulary writes about a vocabulary of `entries` entries.
void report_vocabulary(std::size_t entries) {
    std::cerr << "Loaded " << entries << " unique tokens (including N-Grams).\n";
    std::cerr << "Experts: " << EXPERT_COUNT << " | Capacity/Exp: " << (entries + EXPERT_COUNT - 1) / EXPERT_COUNT
              << "\n";
}

Vocabulary vocabulary_of(const std::vector<std::string>& entries) {
    const std::vector<std::string_view> views(entries.begin(), entries.end());
    return vocabulary_from_entries(views);
}

}  // namespace

Vocabulary build_vocabulary(std::string_view source) {
    const std::vector<std::string> entries = vocabulary_entries(source);
    report_vocabulary(entries.size());
    return vocabulary_of(entries);
}

const EmbeddedVocabulary& embedded_vocabulary_built() {
    // Built on first use; C++ makes concurrent first callers wait for it.
    static const EmbeddedVocabulary built = [] {
        const std::vector<std::string> entries = vocabulary_entries(embedded_vocabulary);
        // The entry count is kept beside the vocabulary because the latter also holds padding, and
        // load_vocabulary reports the unpadded number.
        return EmbeddedVocabulary{std::make_shared<const Vocabulary>(vocabulary_of(entries)), entries.size()};
    }();
    return built;
}

// Falls back to the embedded vocabulary when the read yields no contents; all such callers share
// one object. An empty file that was read is no fallback: it gives a vocabulary of the built-in
// phrases and affixes, newly built like that of any other file.
std::shared_ptr<const Vocabulary> load_vocabulary(const std::string& path) {
    const std::optional<std::string> contents = read_whole_file(path);
    if (!contents) {
        std::cerr << "'" << path << "' not found on disk. Loading embedded vocabulary chunks from binary...\n";
        const EmbeddedVocabulary& embedded = embedded_vocabulary_built();
        report_vocabulary(embedded.entries);
        return embedded.vocab;
    }
    return std::make_shared<const Vocabulary>(build_vocabulary(*contents));
}

}  // namespace tavrin
