#include "text/tokenizer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "text/case_model.h"

namespace tavrin {
namespace {

enum ByteClass : unsigned char { OTHER_BYTE, WORD_BYTE, SPACE_BYTE };

// One table lookup per byte in the scanning loops instead of a chain of range
// tests.
constexpr std::array<ByteClass, 256> BYTE_CLASS = [] {
    std::array<ByteClass, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        table[b] = is_word_byte(byte) ? WORD_BYTE : is_space_byte(byte) ? SPACE_BYTE : OTHER_BYTE;
    }
    return table;
}();

ByteClass class_of(char c) { return BYTE_CLASS[static_cast<unsigned char>(c)]; }

// The high bit of each of the eight bytes of `bytes` that is no word byte
// (is_word_byte), the other bits clear.
constexpr uint64_t non_word_bytes(uint64_t bytes) {
    constexpr uint64_t LOW_7_BITS = 0x7F7F7F7F7F7F7F7F;
    constexpr uint64_t HIGH_BITS = 0x8080808080808080;
    // Each byte's low seven bits plus 0x80 - x reach its high bit exactly when
    // they are x or more; no sum exceeds 0x7F + 0x50, so none carries into
    // the next byte. A byte with its own high bit set is no word byte.
    const uint64_t low = bytes & LOW_7_BITS;
    const auto at_least = [](uint64_t heptets, uint64_t x) { return heptets + (0x80 - x) * 0x0101010101010101; };
    const uint64_t letter = low | 0x2020202020202020;  // a capital as its small letter
    const uint64_t letters = at_least(letter, 'a') & ~at_least(letter, 'z' + 1);
    const uint64_t digits = at_least(low, '0') & ~at_least(low, '9' + 1);
    // The high bit of each byte that is the underscore, as packs_alone finds zero bytes.
    const uint64_t differ = low ^ (uint64_t{'_'} * 0x0101010101010101);
    const uint64_t underscores = ~(((differ & LOW_7_BITS) + LOW_7_BITS) | differ | LOW_7_BITS);
    return ~((letters | digits | underscores) & ~bytes) & HIGH_BITS;
}

// non_word_bytes agrees with is_word_byte byte by byte.
constexpr auto non_word_byte = [](unsigned char b) -> uint8_t { return is_word_byte(b) ? 0 : 0x80; };
static_assert(agrees_on_every_byte<non_word_bytes, non_word_byte>);

// Sized so that ordinary prose (about one token per five or six bytes) fills
// the vector without growing it.
std::size_t expected_tokens(std::string_view text) { return text.size() / 4 + 1; }

// Segmentation looks for known pieces of 3 to 20 bytes; shorter unknown words
// always stand as they are.
constexpr std::size_t MIN_PIECE = 3;
constexpr std::size_t MAX_PIECE = 20;
constexpr std::size_t MIN_SEGMENTED_WORD = 4;
static_assert(MIN_PIECE == 3 && MAX_PIECE <= MAX_INDEXED_LENGTH, "entry_lengths indexes three-byte starts");
// Bits MIN_PIECE to MAX_PIECE, the piece lengths in entry_lengths' terms.
constexpr uint32_t PIECE_LENGTHS = ((uint32_t{2} << MAX_PIECE) - 1) & ~((uint32_t{1} << MIN_PIECE) - 1);

std::size_t skip_spaces(std::string_view text, std::size_t pos) {
    while (pos < text.size() && class_of(text[pos]) == SPACE_BYTE) ++pos;
    return pos;
}

// The end of the run of word bytes in bytes[0, size) that goes on at `end`.
// Eight bytes at a time while eight remain: most words end in their first
// block, in one predictable branch, where a test per byte mispredicts at the
// end of each word.
inline std::size_t word_end(const char* bytes, std::size_t end, std::size_t size) {
    if constexpr (std::endian::native == std::endian::little) {
        for (; size - end >= 8; end += 8) {
            uint64_t block;
            std::memcpy(&block, bytes + end, sizeof block);
            // The lowest byte comes first in the text.
            if (const uint64_t stops = non_word_bytes(block); stops != 0) {
                return end + static_cast<std::size_t>(std::countr_zero(stops)) / 8;
            }
        }
    }
    while (end < size && class_of(bytes[end]) == WORD_BYTE) ++end;
    return end;
}

// The token starting at pos, which must be inside text and not at whitespace:
// a run of word bytes or a run of other bytes, then the whitespace after it.
// Leaves pos past that whitespace. Works on the bytes' address: every index
// it forms lies within text, so the views need no checks of their bounds.
inline Token cut_token(std::string_view text, std::size_t& pos) {
    const char* const bytes = text.data();
    const std::size_t size = text.size();
    const std::size_t begin = pos;
    const ByteClass run = class_of(bytes[begin]);
    std::size_t end = begin + 1;
    if (run == WORD_BYTE) {
        end = word_end(bytes, end, size);
    } else {
        while (end < size && class_of(bytes[end]) == run) ++end;
    }
    pos = skip_spaces(text, end);
    return Token{{bytes + begin, end - begin}, {bytes + end, pos - end}};
}

// The bytes from the start of first's surface to the end of last's, that is
// their surfaces joined by the single blanks between them.
std::string_view joined_surface(const Token& first, const Token& last) {
    const char* end = last.surface.data() + last.surface.size();
    return {first.surface.data(), static_cast<std::size_t>(end - first.surface.data())};
}

// bytes folded to lower case, in buffer (which it overwrites).
std::string_view fold_into(std::string& buffer, std::string_view bytes) {
    buffer.resize(bytes.size());
    std::ranges::transform(bytes, buffer.begin(), to_lower_byte);
    return buffer;
}

// Texts of up to FOLD_BLOCK bytes, nearly every surface and most pairs of
// words, are folded in a block of that fixed size on the stack: a loop of
// fixed length that the compiler turns into a few vector instructions, where
// folding into a string of the text's length costs a resize and a loop per
// byte. The bytes past the text's are zeros and are never read.
constexpr std::size_t FOLD_BLOCK = 16;
using FoldBlock = std::array<char, FOLD_BLOCK>;

// bytes folded to lower case, in block when they fit, otherwise in buffer.
std::string_view fold_into(FoldBlock& block, std::string& buffer, std::string_view bytes) {
    if (bytes.size() > FOLD_BLOCK) return fold_into(buffer, bytes);
    FoldBlock padded{};
    std::memcpy(padded.data(), bytes.data(), bytes.size());
    for (std::size_t i = 0; i < FOLD_BLOCK; ++i) block[i] = to_lower_byte(padded[i]);
    return {block.data(), bytes.size()};
}

// What token_to_id knows of bytes folded to lower case, when they pack:
// folded in one integer, without a pass per byte. Folding turns no byte into
// a zero byte and no zero byte into another, so bytes pack exactly when their
// folded form does.
std::optional<ShortText> find_folded_short(const TokenMap& token_to_id, std::string_view bytes) {
    if (bytes.size() > PACKED_BYTES) return std::nullopt;
    const uint64_t folded = to_lower_bytes(pack_bytes(bytes));
    if (!packs_alone(folded, bytes.size())) return std::nullopt;
    return find_packed(token_to_id, folded);
}

SurfaceFacts facts_of(std::string_view bytes, const TokenMap& token_to_id, std::string& buffer) {
    if (bytes.size() <= PACKED_BYTES) {
        const uint64_t packed = pack_bytes(bytes);
        const uint64_t folded = to_lower_bytes(packed);
        if (packs_alone(folded, bytes.size())) {
            const ShortText known = find_packed(token_to_id, folded);
            // Lowering that changes no byte leaves a text in lower case, so
            // most surfaces need no pass of classify_case over their bytes.
            const CaseClass case_class = folded == packed ? CASE_LOWER : classify_case(bytes);
            return {bytes, known.id, known.phrase_part, static_cast<int8_t>(case_class)};
        }
    }
    FoldBlock block;
    const std::string_view folded = fold_into(block, buffer, bytes);
    return {bytes, find_id(token_to_id, folded), phrase_part(token_to_id, folded),
            static_cast<int8_t>(classify_case(bytes))};
}

// The number of the text that joins left and right with one blank (bytes, a
// span of the text), or NO_SURFACE when that text is no part of a phrase.
// Remembered by the pair of numbers: they stand for exactly one text each,
// so the pair stands for exactly one joined text.
uint32_t joined_number(SurfaceTable& table, uint32_t left, uint32_t right, std::string_view bytes,
                       const TokenMap& token_to_id) {
    const uint64_t pair = uint64_t{left} << 32 | right;
    if (const auto it = table.joined.find(pair); it != table.joined.end()) return it->second;
    // Most pairs are no part of a phrase: they get no surface of their own,
    // and need no lookup beyond the small index of phrases, which their
    // first byte and length usually rule out before they are folded.
    const auto is_phrase_part = [&] {
        if (const std::optional<ShortText> known = find_folded_short(token_to_id, bytes)) return known->phrase_part != 0;
        FoldBlock block;
        return phrase_part(token_to_id, fold_into(block, table.folded_surface, bytes)) != 0;
    };
    const bool in_phrase =
        may_be_phrase_part(token_to_id, to_lower_byte(bytes.front()), bytes.size()) && is_phrase_part();
    const uint32_t number = in_phrase ? surface_number(table, bytes, token_to_id) : NO_SURFACE;
    table.joined.emplace(pair, number);
    return number;
}

struct Merge {
    std::size_t width;  // held tokens (1 to 3) the next output token covers
    uint32_t surface;   // that token's surface number
};

// Whether token may be the word after a blank in a phrase. A joined text
// that is part of a phrase ends in a word of that phrase after a blank, and
// the token that joins it there holds no blank, so it is that whole word:
// a token that no entry has after a blank joins no phrase.
bool may_join_phrase(const Token& token, const TokenMap& token_to_id) {
    return may_follow_blank_in_phrase(token_to_id, to_lower_byte(token.surface.front()), token.surface.size());
}

// The i-th oldest token the cursor holds, and its surface's flags.
const NumberedToken& held_token(const TokenCursor& cursor, std::size_t i) {
    return cursor.window[(cursor.first + i) % WINDOW_SLOTS];
}
uint8_t held_flags(const TokenCursor& cursor, std::size_t i) { return cursor.flags[(cursor.first + i) % WINDOW_SLOTS]; }

// 3 or 2 of the held tokens when they are separated by single blanks and
// their phrase is known, otherwise 1. A window of three is only tried when
// its first two words begin some longer entry.
Merge merge_window(const TokenCursor& cursor, SurfaceTable& table, const TokenMap& token_to_id) {
    const std::size_t held = cursor.held;
    // Each is read only when held.
    const NumberedToken& first = held_token(cursor, 0);
    const NumberedToken& second = held_token(cursor, 1);
    const NumberedToken& third = held_token(cursor, 2);
    const Merge single{1, first.surface};
    if (held < 2 || first.token.space_after != " ") return single;
    if ((held_flags(cursor, 0) & PHRASE_HEAD) == 0) return single;
    if (!may_join_phrase(second.token, token_to_id)) return single;
    const uint32_t two = joined_number(table, first.surface, second.surface,
                                       joined_surface(first.token, second.token), token_to_id);
    if (two == NO_SURFACE) return single;
    const uint8_t two_part = table.facts[two].phrase_part;
    if (held == 3 && second.token.space_after == " " && (two_part & PHRASE_PREFIX) != 0 &&
        may_join_phrase(third.token, token_to_id)) {
        const uint32_t three = joined_number(table, two, third.surface,
                                             joined_surface(first.token, third.token), token_to_id);
        if (three != NO_SURFACE && (table.facts[three].phrase_part & PHRASE_ENTRY) != 0) return {3, three};
    }
    return (two_part & PHRASE_ENTRY) != 0 ? Merge{2, two} : single;
}

bool is_single_known(SurfaceTable& table, char folded_byte, const TokenMap& token_to_id) {
    int8_t& known = table.single_known[static_cast<unsigned char>(folded_byte)];
    if (known < 0) known = find_id(token_to_id, std::string_view(&folded_byte, 1)) >= 0 ? 1 : 0;
    return known == 1;
}

// Whether a surface that stands alone as a token is cut into pieces: an
// unknown word of 4 or more bytes. A surface is either all word bytes or all
// other bytes (merged phrases, the only tokens with blanks, never stand alone
// here), so its first byte tells. Asked once per surface, when its facts are
// recorded (its SURFACE_CUT flag).
bool is_cut(const SurfaceFacts& facts) {
    return facts.folded_id < 0 && facts.bytes.size() >= MIN_SEGMENTED_WORD &&
           class_of(facts.bytes.front()) == WORD_BYTE;
}

// Cuts the word of surface number `word` into the fewest pieces that are
// single bytes or known texts of 3 to 20 bytes, gathers unknown single bytes
// next to each other into one piece, and records the pieces in the word's
// facts. Polls per byte of the word.
void cut_word(SurfaceTable& table, uint32_t word, const TokenMap& token_to_id, InterruptPoller& poller) {
    const std::string_view s = table.facts[word].bytes;
    const std::string_view f = fold_into(table.folded_word, s);

    const std::size_t n = s.size();
    constexpr std::size_t UNREACHED = std::numeric_limits<std::size_t>::max();
    table.cost.assign(n + 1, UNREACHED);
    table.start.assign(n + 1, 0);
    table.cost[0] = 0;
    // Every position is reached by the single-byte step from the one before,
    // so none has to be skipped as unreached.
    for (std::size_t j = 0; j < n; ++j) {
        poll(poller);
        const std::size_t next_cost = table.cost[j] + 1;
        if (next_cost < table.cost[j + 1]) {
            table.cost[j + 1] = next_cost;
            table.start[j + 1] = j;
        }
        if (n - j < MIN_PIECE) continue;
        // Only the lengths at which some entry begins with f[j, j + 3) can
        // match, so only those are looked up: bit k of lengths is set for
        // every piece of k bytes that might be known.
        const std::size_t longest = std::min(MAX_PIECE, n - j);
        uint32_t lengths = entry_lengths(token_to_id, f.substr(j)) & PIECE_LENGTHS & ((uint32_t{2} << longest) - 1);
        for (; lengths != 0; lengths &= lengths - 1) {
            const auto k = static_cast<std::size_t>(std::countr_zero(lengths));
            // Only a strictly cheaper cover is taken, so when the cost cannot
            // improve the lookup is skipped.
            if (next_cost >= table.cost[j + k] || find_id(token_to_id, f.substr(j, k)) < 0) continue;
            table.cost[j + k] = next_cost;
            table.start[j + k] = j;
        }
    }

    // Walk back from the end for the piece boundaries, then turn them into
    // ascending order with the end of the word as the last boundary.
    table.cuts.clear();
    table.cuts.push_back(n);
    for (std::size_t e = n; e > 0;) {
        e = table.start[e];
        table.cuts.push_back(e);
    }
    std::ranges::reverse(table.cuts);

    // Unknown single bytes gather in [pending, begin) until a known piece or
    // the end of the word emits them as one piece. surface_number may add
    // facts, so the word's are looked up again at the end.
    const auto first_piece = static_cast<uint32_t>(table.pieces.size());
    const auto add_piece = [&](std::size_t begin, std::size_t end) {
        const std::string_view piece = s.substr(begin, end - begin);
        table.pieces.push_back({static_cast<uint32_t>(piece.size()), surface_number(table, piece, token_to_id)});
    };
    constexpr std::size_t NONE = std::string_view::npos;
    std::size_t pending = NONE;
    for (std::size_t i = 0; i + 1 < table.cuts.size(); ++i) {
        const std::size_t begin = table.cuts[i];
        const std::size_t end = table.cuts[i + 1];
        const bool known = end - begin >= MIN_PIECE || is_single_known(table, f[begin], token_to_id);
        if (!known) {
            if (pending == NONE) pending = begin;
            continue;
        }
        if (pending != NONE) add_piece(pending, begin);
        pending = NONE;
        add_piece(begin, end);
    }
    if (pending != NONE) add_piece(pending, n);
    table.facts[word].first_piece = first_piece;
    table.facts[word].piece_count = static_cast<uint32_t>(table.pieces.size()) - first_piece;
}

// The next piece of the cursor's cut word. The pieces of a surface are the
// same wherever it occurs, so they are cut from this occurrence's bytes.
NumberedToken next_piece(TokenCursor& cursor, const SurfaceTable& table) {
    const Piece piece = table.pieces[cursor.next_piece++];
    --cursor.pieces_left;
    const std::string_view word = cursor.cut_word.surface;
    const std::size_t begin = cursor.piece_begin;
    const std::size_t end = begin + piece.size;
    cursor.piece_begin = end;
    // The last piece takes the word's whitespace; an empty space_after still
    // points into the text, right after its piece.
    const std::string_view space = cursor.pieces_left == 0 ? cursor.cut_word.space_after : word.substr(end, 0);
    return {Token{word.substr(begin, end - begin), space}, piece.surface};
}

}  // namespace

TokenizedText split_tokens(std::string_view text) {
    TokenizedText result;
    std::size_t pos = skip_spaces(text, 0);
    result.leading_space = text.substr(0, pos);
    result.tokens.reserve(expected_tokens(text));
    while (pos < text.size()) result.tokens.push_back(cut_token(text, pos));
    return result;
}

TokenizedText tokenize(std::string_view text, const TokenMap& token_to_id, const InterruptCheck& interrupt) {
    SurfaceTable table;
    reset_surface_table(table, 0);
    TokenCursor cursor = start_tokens(text, interrupt);
    TokenizedText result{cursor.leading_space, {}};
    result.tokens.reserve(expected_tokens(text));
    NumberedToken next;
    while (next_token(cursor, table, token_to_id, next)) result.tokens.push_back(next.token);
    return result;
}

void reset_surface_table(SurfaceTable& table, std::size_t expected_surfaces) {
    reset_text_numbers(table.numbers, expected_surfaces);
    table.facts.clear();
    table.joined.clear();
    table.pieces.clear();
    table.single_known.fill(-1);
    table.facts.reserve(expected_surfaces);
}

TextNumber number_long_text(TextNumbers& numbers, std::string_view text, uint32_t next) {
    const auto [it, added] = numbers.long_texts.try_emplace(text, NumberSlot{next});
    return {&it->second, added};
}

uint8_t add_surface_facts(SurfaceTable& table, std::string_view bytes, const TokenMap& token_to_id) {
    const SurfaceFacts& facts = table.facts.emplace_back(facts_of(bytes, token_to_id, table.folded_surface));
    return static_cast<uint8_t>(facts.phrase_part | (is_cut(facts) ? SURFACE_CUT : 0));
}

TokenCursor start_tokens(std::string_view text, const InterruptCheck& interrupt) {
    const std::size_t pos = skip_spaces(text, 0);
    return TokenCursor{.text = text, .leading_space = text.substr(0, pos), .pos = pos, .poller = make_poller(interrupt)};
}

bool next_token(TokenCursor& cursor, SurfaceTable& table, const TokenMap& token_to_id, NumberedToken& out) {
    if (cursor.pieces_left > 0) {
        out = next_piece(cursor, table);
        return true;
    }
    poll(cursor.poller);
    // Each field goes straight to its slot: a token built whole and then
    // copied was stored as two halves and read back at once as one wide
    // load, which waits for both stores to reach the cache.
    while (cursor.held < WINDOW_TOKENS && cursor.pos < cursor.text.size()) {
        const std::size_t at = (cursor.first + cursor.held++) % WINDOW_SLOTS;
        NumberedToken& slot = cursor.window[at];
        slot.token = cut_token(cursor.text, cursor.pos);
        const NumberSlot number = surface_slot(table, slot.token.surface, token_to_id);
        slot.surface = number.number;
        cursor.flags[at] = number.flags;
    }
    if (cursor.held == 0) return false;
    const Merge merge = merge_window(cursor, table, token_to_id);
    const NumberedToken& oldest = held_token(cursor, 0);
    if (merge.width > 1) {
        // A merged phrase is known, so it is never cut.
        const Token& last = held_token(cursor, merge.width - 1).token;
        out = {Token{joined_surface(oldest.token, last), last.space_after}, merge.surface};
    } else if ((held_flags(cursor, 0) & SURFACE_CUT) == 0) {
        out = oldest;
    } else {
        if (table.facts[oldest.surface].piece_count == 0) {
            cut_word(table, oldest.surface, token_to_id, cursor.poller);
        }
        const SurfaceFacts& word = table.facts[oldest.surface];
        cursor.cut_word = oldest.token;
        cursor.next_piece = word.first_piece;
        cursor.pieces_left = word.piece_count;
        cursor.piece_begin = 0;
        out = next_piece(cursor, table);
    }
    cursor.first = (cursor.first + merge.width) % WINDOW_SLOTS;
    cursor.held -= merge.width;
    return true;
}

}  // namespace tavrin
