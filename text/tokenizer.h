// The tokenizer cuts a text into tokens, each a surface and the whitespace
// that follows it, and loses nothing: leading_space followed by every token's
// surface and space_after gives back the text byte for byte.
//
// Tokens borrow their bytes from the text they were cut from; the text must
// outlive them. A merged phrase is still one contiguous span of the text,
// since its words were separated by exactly one blank.
//
// Bytes are classified as in the C locale, whatever locale the host process
// has set, so that compression and decompression always agree.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "text/interrupt.h"
#include "text/vocabulary.h"

namespace tavrin {

struct Token {
    std::string_view surface;      // never empty; single blanks inside only for a merged phrase
    std::string_view space_after;  // whitespace bytes only, possibly empty

    friend bool operator==(const Token&, const Token&) = default;
};

struct TokenizedText {
    std::string_view leading_space;  // whitespace before the first token
    std::vector<Token> tokens;
};

// ASCII digits, letters and the underscore.
constexpr bool is_word_byte(unsigned char b) {
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_';
}

// Blank, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool is_space_byte(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

// Words (runs of word bytes), runs of other bytes, and the whitespace after
// each. Uses no vocabulary.
TokenizedText split_tokens(std::string_view text);

// split_tokens, then phrase merging (windows of 3, then 2 tokens separated by
// exactly one blank, looked up folded) and sub-word segmentation of unknown
// words of 4 or more bytes into the fewest known pieces. Polls interrupt per
// token and per byte of a word being segmented.
TokenizedText tokenize(std::string_view text, const TokenMap& token_to_id, const InterruptCheck& interrupt = {});

// --- Tokenizing with numbered surfaces ---------------------------------------
//
// Text repeats its words, so the tokenizer works out what it needs of a
// surface (its folded lookup, whether it begins a phrase, how it is cut) once
// per distinct surface of a call, in a SurfaceTable, and gives every token the
// number of its surface there: equal numbers within one call stand for equal
// bytes, and unequal numbers for unequal bytes. The encoder compares tokens by
// these numbers.

// Numbers for the distinct texts of one call, which the caller hands out.
// Texts of up to MAX_PACKED_TEXT bytes (most words and nearly every
// separator) are keyed by an integer that holds their bytes and length, which
// hashes and compares in a few instructions; longer ones by their bytes.
// Every text has one place: the short table when it is short, the other when
// it is not.
// A text's number and a few bits its user keeps beside it, which are read
// with the number from the slot the lookup has just loaded, where bits kept
// anywhere else would cost a load of their own. The slot has room for them:
// beside a uint32_t alone it held as many bytes of padding.
struct NumberSlot {
    uint32_t number;
    uint8_t flags = 0;
};

struct TextNumbers {
    boost::unordered_flat_map<uint64_t, NumberSlot> short_texts;
    boost::unordered_flat_map<std::string_view, NumberSlot, StringHash> long_texts;
};
static_assert(sizeof(std::pair<const uint64_t, NumberSlot>) == sizeof(std::pair<const uint64_t, uint32_t>));
static_assert(sizeof(std::pair<const std::string_view, NumberSlot>) ==
              sizeof(std::pair<const std::string_view, uint32_t>));

inline constexpr std::size_t MAX_PACKED_TEXT = 7;
static_assert(MAX_PACKED_TEXT < PACKED_BYTES, "the top byte holds the length");

// The bytes of text (at most MAX_PACKED_TEXT of them) in the low bytes, in
// order, and its length in the top byte, so that two texts pack alike exactly
// when they are equal.
inline uint64_t packed_text(std::string_view text) {
    return pack_bytes(text) | uint64_t{text.size()} << 56;
}

struct TextNumber {
    NumberSlot* slot;  // text's, in numbers; valid until another text is added
    bool added;        // text was new and took number `next`, with flags 0
};

// number_text for a text of more than MAX_PACKED_TEXT bytes. Out of line, so
// that the short path, taken by nearly every token, stays small where it is
// inlined.
TextNumber number_long_text(TextNumbers& numbers, std::string_view text, uint32_t next);

// The slot of text, which takes number `next` when text is new and keeps it
// from then on. text must outlive the use of numbers.
inline TextNumber number_text(TextNumbers& numbers, std::string_view text, uint32_t next) {
    if (text.size() > MAX_PACKED_TEXT) [[unlikely]] return number_long_text(numbers, text, next);
    const auto [it, added] = numbers.short_texts.try_emplace(packed_text(text), NumberSlot{next});
    return {&it->second, added};
}

// The number text has in numbers, or NO_TEXT_NUMBER when it has none.
inline constexpr uint32_t NO_TEXT_NUMBER = UINT32_MAX;
inline uint32_t find_text_number(const TextNumbers& numbers, std::string_view text) {
    if (text.size() > MAX_PACKED_TEXT) {
        const auto it = numbers.long_texts.find(text);
        return it == numbers.long_texts.end() ? NO_TEXT_NUMBER : it->second.number;
    }
    const auto it = numbers.short_texts.find(packed_text(text));
    return it == numbers.short_texts.end() ? NO_TEXT_NUMBER : it->second.number;
}

// Forgets every text, keeping the memory, with room for `texts` short ones.
inline void reset_text_numbers(TextNumbers& numbers, std::size_t texts) {
    numbers.short_texts.clear();
    numbers.long_texts.clear();
    numbers.short_texts.reserve(texts);
}

// What a call knows about one distinct surface, worked out when it is first met.
struct SurfaceFacts {
    std::string_view bytes;  // at its first occurrence in the text
    int32_t folded_id;       // find_folded_id of bytes
    uint8_t phrase_part;     // PhrasePart bits of bytes folded
    int8_t case_class;       // classify_case of bytes, a CaseClass
    // Set the first time the surface stands alone as a cut word: its pieces
    // are SurfaceTable::pieces[first_piece, first_piece + piece_count), at
    // least one. 0 pieces: not cut yet, or never cut.
    uint32_t first_piece = 0;
    uint32_t piece_count = 0;
};

// The case class fits in what was padding after phrase_part: the facts of
// every distinct surface of a call are kept to its end.
static_assert(sizeof(SurfaceFacts) == 32);

// One piece of a cut word: its length and its surface number.
struct Piece {
    uint32_t size;
    uint32_t surface;
};

// Per-call memory of the distinct surfaces, their phrase joins and their
// pieces. A call resets it (reset_surface_table) before it uses it, since the
// vocabulary may differ from one call to the next; the memory it holds is
// kept for the next call. The text must outlive the table's use.
struct SurfaceTable {
    TextNumbers numbers;              // to index of facts
    std::vector<SurfaceFacts> facts;  // by surface number
    // (left << 32 | right) numbers to the number of their bytes joined by one
    // blank, or NO_SURFACE when that joined text is no part of a phrase.
    boost::unordered_flat_map<uint64_t, uint32_t> joined;
    std::vector<Piece> pieces;
    // Working memory: a new surface folded, and cutting a word.
    std::string folded_surface;
    std::string folded_word;
    std::vector<std::size_t> cost;   // fewest pieces that cover the first j bytes
    std::vector<std::size_t> start;  // where the last of those pieces begins; it ends at j
    std::vector<std::size_t> cuts;   // piece boundaries, ascending
    // Whether a single folded byte is known: unasked (-1), no (0), yes (1).
    // Only word bytes reach it, so it fills after a few dozen lookups.
    std::array<int8_t, 256> single_known{};
};

inline constexpr uint32_t NO_SURFACE = UINT32_MAX;

// Empties table for a new call and reserves room for expected_surfaces
// distinct surfaces, keeping the memory it already holds.
void reset_surface_table(SurfaceTable& table, std::size_t expected_surfaces);

// What phrase merging and cutting ask of a surface before anything else, kept
// as the flags of its number's slot: its PhrasePart bits, and SURFACE_CUT
// when it is cut into pieces wherever it stands alone. So most tokens are
// handed out without a load of their SurfaceFacts.
inline constexpr uint8_t SURFACE_CUT = 8;
static_assert((SURFACE_CUT & (PHRASE_ENTRY | PHRASE_HEAD | PHRASE_PREFIX)) == 0);

// Records the facts of bytes, which has just taken the next surface number,
// and returns its flags. Out of line, so that surface_slot stays small where
// it is inlined.
uint8_t add_surface_facts(SurfaceTable& table, std::string_view bytes, const TokenMap& token_to_id);

// The number and flags of bytes in table, added with its facts when it is
// new. bytes must outlive the table's use.
inline NumberSlot surface_slot(SurfaceTable& table, std::string_view bytes, const TokenMap& token_to_id) {
    const TextNumber found = number_text(table.numbers, bytes, static_cast<uint32_t>(table.facts.size()));
    if (found.added) found.slot->flags = add_surface_facts(table, bytes, token_to_id);
    return *found.slot;
}

inline uint32_t surface_number(SurfaceTable& table, std::string_view bytes, const TokenMap& token_to_id) {
    return surface_slot(table, bytes, token_to_id).number;
}

struct NumberedToken {
    Token token;
    uint32_t surface;  // surface_number of token.surface
};

// Phrase merging looks at this many tokens at most; the cursor holds them
// in a ring of WINDOW_SLOTS, a power of two above it.
inline constexpr std::size_t WINDOW_TOKENS = 3;
inline constexpr std::size_t WINDOW_SLOTS = 4;
static_assert(std::has_single_bit(WINDOW_SLOTS) && WINDOW_SLOTS >= WINDOW_TOKENS);

// Where tokenizing a text stands: tokens are cut from the text as phrase
// merging needs them, at most three ahead, and a cut word hands out its
// pieces one per call, so no list of tokens is built.
struct TokenCursor {
    std::string_view text;
    std::string_view leading_space;  // whitespace before the first token
    std::size_t pos = 0;             // the first byte not yet cut into window
    // The held tokens, oldest first from window[first], the ring wrapping
    // around. Handing tokens out moves `first`, not the tokens: moving them
    // read back the slots just filled, a field at a time, as wide loads,
    // which waited for those stores to reach the cache.
    std::array<NumberedToken, WINDOW_SLOTS> window{};
    std::array<uint8_t, WINDOW_SLOTS> flags{};  // the surface flags of each slot's token
    std::size_t first = 0;
    std::size_t held = 0;  // tokens of window in use, at most WINDOW_TOKENS
    // The word whose pieces are being handed out, the next of its pieces and
    // where that piece begins in the word.
    Token cut_word{};
    uint32_t next_piece = 0;
    uint32_t pieces_left = 0;
    std::size_t piece_begin = 0;
    InterruptPoller poller;
};

// A cursor at the start of text; interrupt is borrowed and must outlive it.
TokenCursor start_tokens(std::string_view text, const InterruptCheck& interrupt);

// The next token of the text, the same as tokenize gives, with its surface
// number in table; false at the end of the text. table must have been reset
// for this text and used with the same token_to_id ever since.
bool next_token(TokenCursor& cursor, SurfaceTable& table, const TokenMap& token_to_id, NumberedToken& out);

}  // namespace tavrin
