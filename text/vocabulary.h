// The vocabulary: every known word or phrase gets an id, and the ids are cut
// into EXPERT_COUNT equal blocks ("experts"). Expert e owns the ids
// e * expert_capacity .. (e + 1) * expert_capacity - 1.
//
// Layout, for the cache: the entry texts lie in one array of 16-byte records
// in id order (ids are ordered by usefulness, so the common words share a few
// cache lines). Texts of up to 8 bytes (seven in ten entries, nine in ten
// distinct words of a message) are found in a table keyed by their bytes
// packed in an integer, which hashes and compares in a few instructions and
// touches two cache lines (the group metadata, the slot); longer texts in a
// table of 4-byte ids that it hashes and compares through the records, which
// touches three. The embedded vocabulary takes about 2.4 MB so (1 MB of
// records, 1 MB of the short table, 0.2 MB of the id table, 0.2 MB of the
// index of entry lengths), where per-entry strings and a table keyed by
// strings would take about 7 MB.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

namespace tavrin {

inline constexpr int32_t EXPERT_COUNT = 32;
// Expert of the last id block, and of every token the vocabulary cannot place.
inline constexpr int32_t FALLBACK_EXPERT = EXPERT_COUNT - 1;

// Transparent hash so that lookups take a std::string_view without building a
// std::string. Boost's string hash is much cheaper than the standard
// library's on the short texts the engine looks up, and it mixes every input
// bit into every output bit, so the tables need not mix it again.
struct StringHash {
    using is_transparent = void;
    using is_avalanching = void;
    std::size_t operator()(std::string_view s) const noexcept { return boost::hash<std::string_view>{}(s); }
};

// One entry's text in 16 bytes, a cache line holding four: a text of up to
// MAX_INLINE_TEXT bytes (all but about a hundred entries of the embedded
// vocabulary) lies in the record itself, so that reading it is one load; a
// longer one lies in EntryTexts::long_texts.
inline constexpr uint8_t MAX_INLINE_TEXT = 15;
struct alignas(16) EntryRecord {
    uint8_t size = 0;  // the text's size, or LONG_TEXT
    // The text; for LONG_TEXT its offset in long_texts and its size, two
    // uint32_t in native byte order.
    std::array<char, MAX_INLINE_TEXT> bytes{};
};
inline constexpr uint8_t LONG_TEXT = MAX_INLINE_TEXT + 1;
static_assert(sizeof(EntryRecord) == 16);

// The entry texts, one record per id in id order, so that the texts of the
// common words (the low ids) share a few cache lines.
struct EntryTexts {
    std::vector<EntryRecord> records;
    std::string long_texts;
    // Bit id % 64 of word id / 64 set when entry id holds a letter (is_cased):
    // the decoder asks it of every word before it knows whether a case symbol
    // follows, and 8 KB of bits answer from cache where the records, 1 MB,
    // often do not.
    std::vector<uint64_t> cased;
};

inline std::size_t entry_count(const EntryTexts& texts) { return texts.records.size(); }

// Whether the text of entry id (below entry_count(texts)) holds a letter.
inline bool entry_is_cased(const EntryTexts& texts, std::size_t id) {
    return (texts.cased[id / 64] >> (id % 64) & 1) != 0;
}

// The text of entry id, which must be below entry_count(texts).
inline std::string_view entry_text(const EntryTexts& texts, std::size_t id) {
    const EntryRecord& record = texts.records[id];
    if (record.size != LONG_TEXT) return {record.bytes.data(), record.size};
    std::array<uint32_t, 2> offset_size;
    std::memcpy(offset_size.data(), record.bytes.data(), sizeof offset_size);
    return {texts.long_texts.data() + offset_size[0], offset_size[1]};
}

// Hash and equality of ids by the texts they stand for, so that a table of
// ids is probed with a std::string_view. Both read the EntryTexts they point
// to, which must outlive them (TokenMap owns it).
struct EntryHash {
    using is_transparent = void;
    using is_avalanching = void;  // see StringHash
    const EntryTexts* texts = nullptr;
    std::size_t operator()(std::string_view s) const noexcept { return StringHash{}(s); }
    std::size_t operator()(int32_t id) const noexcept {
        return StringHash{}(entry_text(*texts, static_cast<std::size_t>(id)));
    }
};

struct EntryEqual {
    using is_transparent = void;
    const EntryTexts* texts = nullptr;
    std::string_view text(int32_t id) const noexcept { return entry_text(*texts, static_cast<std::size_t>(id)); }
    bool operator()(int32_t a, int32_t b) const noexcept { return text(a) == text(b); }
    bool operator()(std::string_view s, int32_t id) const noexcept { return s == text(id); }
    bool operator()(int32_t id, std::string_view s) const noexcept { return text(id) == s; }
};

using IdTable = boost::unordered_flat_set<int32_t, EntryHash, EntryEqual>;

// --- Packed short texts ------------------------------------------------------
//
// A text of at most PACKED_BYTES bytes, none of them zero, packs into a
// uint64_t: its bytes in order from the lowest, zero bytes above them. Two
// such texts pack alike exactly when they are equal, since the packed value
// ends where its first zero byte is (or at its eighth byte). A text holding a
// zero byte does not pack: "ab" and "ab\0" would pack alike.
inline constexpr std::size_t PACKED_BYTES = 8;

// The bytes of text (at most PACKED_BYTES of them) in the low bytes of the
// result, in order, and zeros above them; whether they hold a zero byte is
// left to packs_alone.
inline uint64_t pack_bytes(std::string_view text) {
    const std::size_t n = text.size();
    if constexpr (std::endian::native != std::endian::little) {
        uint64_t bytes = 0;
        for (std::size_t i = 0; i < n; ++i) bytes |= uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
        return bytes;
    }
    // Two loads of the first and the last bytes: where they overlap they hold
    // the same bytes at the same places, so OR-ing them loses nothing.
    const auto two_loads = [&text, n]<class Word>(Word) {
        Word first;
        Word last;
        std::memcpy(&first, text.data(), sizeof(Word));
        std::memcpy(&last, text.data() + n - sizeof(Word), sizeof(Word));
        return uint64_t{first} | uint64_t{last} << (8 * (n - sizeof(Word)));
    };
    if (n >= 4) return two_loads(uint32_t{});
    if (n >= 2) return two_loads(uint16_t{});
    if (n == 1) return uint64_t{static_cast<unsigned char>(text[0])};
    return 0;
}

// Whether the text of `size` bytes (at most PACKED_BYTES) that pack_bytes gave
// `packed` packs: none of its bytes is zero, so its first zero byte, if any,
// lies at `size`.
inline bool packs_alone(uint64_t packed, std::size_t size) {
    constexpr uint64_t LOW_7_BITS = 0x7F7F7F7F7F7F7F7F;
    // The high bit of each byte that is zero: adding 0x7F to its low seven
    // bits carries into the high bit for every other byte, and no sum
    // carries into the next byte.
    const uint64_t zero_bytes = ~(((packed & LOW_7_BITS) + LOW_7_BITS) | packed | LOW_7_BITS);
    return static_cast<std::size_t>(std::countr_zero(zero_bytes)) / 8 >= size;
}

// Whether `block`, a function on eight bytes at once, gives in each byte
// what `byte` gives for that byte alone, for every pair of neighbouring bytes
// whose first is from first to last - 1: then no byte's result depends on its
// neighbours. For compile-time checks of such functions, in slices that keep
// each check within the compilers' limits on one constant evaluation.
template <class Block, class Byte>
constexpr bool agrees_bytewise(Block block, Byte byte, unsigned first, unsigned last) {
    for (unsigned a = first; a < last; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            const uint64_t expected = uint64_t{byte(static_cast<unsigned char>(a))} |
                                      uint64_t{byte(static_cast<unsigned char>(b))} << 8;
            if (block(uint64_t{a | b << 8} * 0x0001000100010001) != expected * 0x0001000100010001) return false;
        }
    }
    return true;
}

// agrees_bytewise over every first byte, for a block and a byte function
// given as template arguments. Each slice of 32 first bytes is a variable of
// its own, so each is its own constant evaluation, within clang's limit on
// the steps of one (the whole range at once is past it).
template <auto block, auto byte, unsigned slice>
inline constexpr bool agrees_in_slice = agrees_bytewise(block, byte, 32 * slice, 32 * slice + 32);

template <auto block, auto byte>
inline constexpr bool agrees_on_every_byte = []<unsigned... slice>(std::integer_sequence<unsigned, slice...>) {
    return (agrees_in_slice<block, byte, slice> && ...);
}(std::make_integer_sequence<unsigned, 8>{});

// The packed bytes of text when it packs.
inline std::optional<uint64_t> packed_key(std::string_view text) {
    if (text.size() > PACKED_BYTES) return std::nullopt;
    const uint64_t packed = pack_bytes(text);
    if (!packs_alone(packed, text.size())) return std::nullopt;
    return packed;
}

// What the vocabulary knows of a text that packs.
struct ShortText {
    int32_t id = -1;          // its id, -1 when it is only part of a phrase
    uint8_t phrase_part = 0;  // its PhrasePart bits
};

// The texts that pack, keyed by their packed bytes; boost's hash of an
// integer is the identity, which the table mixes itself.
using ShortTextTable = boost::unordered_flat_map<uint64_t, ShortText>;

// What a text is to the multi-word entries (those holding a blank).
enum PhrasePart : uint8_t {
    PHRASE_ENTRY = 1,   // the text is such an entry
    PHRASE_HEAD = 2,    // some entry begins with the text and a blank after it
    PHRASE_PREFIX = 4,  // likewise, and the text holds a blank itself ("one of" in "one of the")
};

// The digits, lower-case letters and the underscore number 0 to 36; every
// other byte is FOLDED_WORD_BYTES.
inline constexpr uint32_t FOLDED_WORD_BYTES = 37;
constexpr uint32_t folded_word_index(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a') + 10;
    return c == '_' ? 36 : FOLDED_WORD_BYTES;
}

// The slot of TokenMap::lengths_by_start for the first three bytes of text
// (which must hold three or more), or START_SLOTS when they are not all
// lower-case word bytes.
inline constexpr uint32_t START_SLOTS = FOLDED_WORD_BYTES * FOLDED_WORD_BYTES * FOLDED_WORD_BYTES;
constexpr uint32_t start_slot(std::string_view text) {
    const uint32_t a = folded_word_index(text[0]);
    const uint32_t b = folded_word_index(text[1]);
    const uint32_t c = folded_word_index(text[2]);
    if (a == FOLDED_WORD_BYTES || b == FOLDED_WORD_BYTES || c == FOLDED_WORD_BYTES) return START_SLOTS;
    return (a * FOLDED_WORD_BYTES + b) * FOLDED_WORD_BYTES + c;
}

// The longest entry that entry_lengths reports; longer entries are found by
// find_id all the same.
inline constexpr std::size_t MAX_INDEXED_LENGTH = 31;

// The lookup side of a vocabulary: entry text to id, a small index of the
// multi-word entries and their word prefixes, and an index of which entry
// lengths each three-byte beginning has. Phrase merging asks only the small
// index, which stays in cache, and asks for a three-token window only when
// its first two words begin a longer entry; sub-word segmentation looks up
// only the lengths that some entry has.
struct TokenMap {
    // Shared, immutable and on the heap, so that the table's hash and equality
    // can point to it and copies of a TokenMap stay valid.
    std::shared_ptr<const EntryTexts> texts = std::make_shared<const EntryTexts>();
    // Every entry and phrase part lies in exactly one of the next two tables
    // (phrase parts: of short_texts and phrase_parts): in short_texts when
    // its text packs, otherwise in ids and phrase_parts. A repeated text
    // holds its higher id.
    ShortTextTable short_texts;
    IdTable ids{0, EntryHash{texts.get()}, EntryEqual{texts.get()}};
    boost::unordered_flat_map<std::string, uint8_t, StringHash, std::equal_to<>> phrase_parts;  // PhrasePart bits
    // Per first byte, bit k set when some text of phrase_parts has k bytes
    // (1 <= k <= MAX_INDEXED_LENGTH) and begins with that byte.
    std::array<uint32_t, 256> phrase_lengths_by_first{};
    // Per first byte, bit k set when some multi-word entry has a word of k
    // bytes (1 <= k <= MAX_INDEXED_LENGTH) after a blank that begins with
    // that byte.
    std::array<uint32_t, 256> phrase_word_lengths_by_first{};
    // Per start_slot, bit k set when some entry of k bytes (3 <= k <=
    // MAX_INDEXED_LENGTH) begins with those three bytes.
    std::vector<uint32_t> lengths_by_start = std::vector<uint32_t>(START_SLOTS);
};

struct Vocabulary {
    TokenMap token_to_id;  // every text of id_to_token
    std::shared_ptr<const EntryTexts> id_to_token = token_to_id.texts;  // padded to expert_count * expert_capacity
    int32_t expert_count = 0;
    int32_t expert_capacity = 0;
};

// What token_to_id knows of the text that packed to `packed`; {-1, 0} when
// the text is neither an entry nor a phrase part.
inline ShortText find_packed(const TokenMap& token_to_id, uint64_t packed) {
    const auto it = token_to_id.short_texts.find(packed);
    return it == token_to_id.short_texts.end() ? ShortText{} : it->second;
}

// find_id for a text that does not pack.
inline int32_t find_long_id(const TokenMap& token_to_id, std::string_view text) {
    const auto it = token_to_id.ids.find(text);
    return it == token_to_id.ids.end() ? -1 : *it;
}

// The id of text, or -1 when text is not an entry.
inline int32_t find_id(const TokenMap& token_to_id, std::string_view text) {
    if (const std::optional<uint64_t> packed = packed_key(text)) return find_packed(token_to_id, *packed).id;
    return find_long_id(token_to_id, text);
}

// False when no text of `size` bytes that begins with first_byte is part of
// a multi-word entry; true when one may be. Most words begin no multi-word
// entry: their first byte and length rule them out without hashing.
inline bool may_be_phrase_part(const TokenMap& token_to_id, char first_byte, std::size_t size) {
    return size > MAX_INDEXED_LENGTH ||
           (token_to_id.phrase_lengths_by_first[static_cast<unsigned char>(first_byte)] >> size & 1) != 0;
}

// False when no multi-word entry has a word of `size` bytes after a blank
// that begins with first_byte; true when one may. Most words follow no blank
// in any entry, so this rules out most pairs of words as the beginning of
// a phrase before their joined text is looked up.
inline bool may_follow_blank_in_phrase(const TokenMap& token_to_id, char first_byte, std::size_t size) {
    return size > MAX_INDEXED_LENGTH ||
           (token_to_id.phrase_word_lengths_by_first[static_cast<unsigned char>(first_byte)] >> size & 1) != 0;
}

// The PhrasePart bits of text; 0 when it is no part of a multi-word entry.
inline uint8_t phrase_part(const TokenMap& token_to_id, std::string_view text) {
    if (!text.empty() && !may_be_phrase_part(token_to_id, text[0], text.size())) return 0;
    if (const std::optional<uint64_t> packed = packed_key(text)) return find_packed(token_to_id, *packed).phrase_part;
    const auto it = token_to_id.phrase_parts.find(text);
    return it == token_to_id.phrase_parts.end() ? 0 : it->second;
}

// A superset of the lengths of the entries that begin with the first three
// bytes of text (which must hold three or more): bit k (3 <= k <=
// MAX_INDEXED_LENGTH) is clear only when no entry of k bytes begins so. Every
// bit is set when those bytes are not all lower-case word bytes, which the
// index leaves out.
inline uint32_t entry_lengths(const TokenMap& token_to_id, std::string_view text) {
    const uint32_t slot = start_slot(text);
    return slot == START_SLOTS ? ~uint32_t{0} : token_to_id.lengths_by_start[slot];
}

// The entries that build_vocabulary makes of source, in id order, without the
// padding. Writes nothing.
std::vector<std::string> vocabulary_entries(std::string_view source);

// Why entries (in id order, without padding) are not the entries of any
// vocabulary, or an empty string when they are: each is what trimming and
// folding leave of a line (not empty, no line feed, no blank at either end,
// no carriage return at the end, no capital letter), none repeats another,
// and the built-in phrases, the common words present and the affixes come
// first in their tables' order. Then vocabulary_entries of the entries as
// lines gives them back unchanged, which is what makes a list of entries
// storable as a vocabulary file.
std::string vocabulary_order_problem(std::span<const std::string_view> entries);

// The vocabulary whose ids are entries, in order, padded; entries must pass
// vocabulary_order_problem. Writes nothing.
Vocabulary vocabulary_from_entries(std::span<const std::string_view> entries);

// Builds a vocabulary from the lines of source: each line trimmed (trailing
// blanks, CR and LF, then leading blanks), ASCII-folded to lower case and
// deduplicated; the built-in affixes and phrases appended; ids ordered
// phrases, common words, affixes, then the rest; padded to a multiple of 32.
// Writes the "Loaded ..." and "Experts: ..." lines to std::cerr.
Vocabulary build_vocabulary(std::string_view source);

// The vocabulary built from the embedded source, and how many of its entries
// precede the padding; built once per process, on first use, and shared.
struct EmbeddedVocabulary {
    std::shared_ptr<const Vocabulary> vocab;
    std::size_t entries = 0;
};
const EmbeddedVocabulary& embedded_vocabulary_built();

// Reads the vocabulary file at path. When it cannot be opened (an empty path
// included) it says so on std::cerr, writes build_vocabulary's lines, and
// gives the embedded vocabulary (embedded_vocabulary_built).
std::shared_ptr<const Vocabulary> load_vocabulary(const std::string& path);

}  // namespace tavrin
