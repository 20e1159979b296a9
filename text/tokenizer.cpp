#include "text/tokenizer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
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

// The token starting at pos, which must be inside text and not at whitespace:
// a run of word bytes or a run of other bytes, then the whitespace after it.
// Leaves pos past that whitespace.
Token cut_token(std::string_view text, std::size_t& pos) {
    const std::size_t begin = pos;
    const ByteClass run = class_of(text[pos]);
    do {
        ++pos;
    } while (pos < text.size() && class_of(text[pos]) == run);
    const std::size_t space_begin = pos;
    pos = skip_spaces(text, pos);
    return Token{text.substr(begin, space_begin - begin), text.substr(space_begin, pos - space_begin)};
}

// The bytes from the start of first's surface to the end of last's, that is
// their surfaces joined by the single blanks between them.
std::string_view joined_surface(const Token& first, const Token& last) {
    const char* end = last.surface.data() + last.surface.size();
    return {first.surface.data(), static_cast<std::size_t>(end - first.surface.data())};
}

// How many of the held tokens (1 to 3) the next output token covers: 3 or 2
// when those tokens are separated by single blanks and their phrase is known,
// otherwise 1. The candidates are folded into one buffer, word by word, and
// each word is only added when the words before it begin some entry.
std::size_t merge_width(const std::array<Token, 3>& window, std::size_t held, const TokenMap& token_to_id,
                        std::string& folded) {
    if (held < 2 || window[0].space_after != " ") return 1;
    const auto append_folded = [&folded](std::string_view word) {
        for (const char c : word) folded.push_back(to_lower_byte(c));
    };
    folded.clear();
    append_folded(window[0].surface);
    if ((phrase_part(token_to_id, folded) & PHRASE_HEAD) == 0) return 1;
    folded.push_back(' ');
    append_folded(window[1].surface);
    const uint8_t two = phrase_part(token_to_id, folded);
    if (held == 3 && window[1].space_after == " " && (two & PHRASE_PREFIX) != 0) {
        folded.push_back(' ');
        append_folded(window[2].surface);
        if ((phrase_part(token_to_id, folded) & PHRASE_ENTRY) != 0) return 3;
    }
    return (two & PHRASE_ENTRY) != 0 ? 2 : 1;
}

// Working memory of sub-word segmentation, kept for one tokenize call so that
// cutting a word allocates nothing once the arrays are long enough.
struct Segmenter {
    std::string folded;
    std::vector<std::size_t> cost;   // fewest pieces that cover the first j bytes
    std::vector<std::size_t> start;  // where the last of those pieces begins; it ends at j
    std::vector<std::size_t> cuts;   // piece boundaries, ascending
    // Whether a single folded byte is known: unasked (-1), no (0), yes (1).
    // Only word bytes reach it, so it fills after a few dozen lookups.
    std::array<int8_t, 256> single_known = [] {
        std::array<int8_t, 256> unasked{};
        unasked.fill(-1);
        return unasked;
    }();
};

bool is_single_known(Segmenter& seg, char folded_byte, const TokenMap& token_to_id) {
    int8_t& known = seg.single_known[static_cast<unsigned char>(folded_byte)];
    if (known < 0) known = find_id(token_to_id, std::string_view(&folded_byte, 1)) >= 0 ? 1 : 0;
    return known == 1;
}

void append_piece(std::vector<Token>& out, std::string_view surface, std::size_t begin, std::size_t end) {
    // An empty space_after still points into the text, right after its piece.
    out.push_back(Token{surface.substr(begin, end - begin), surface.substr(end, 0)});
}

// Appends token to out, cut into the fewest pieces that are single bytes or
// known texts of 3 to 20 bytes when it is an unknown word of 4 or more bytes.
// Unknown single bytes next to each other come out as one piece.
void append_segmented(std::vector<Token>& out, const Token& token, Segmenter& seg, const TokenMap& token_to_id,
                      InterruptPoller& poller) {
    const std::string_view s = token.surface;
    // A surface is either all word bytes or all other bytes (merged phrases,
    // the only tokens with blanks, are known), so its first byte tells.
    if (s.size() < MIN_SEGMENTED_WORD || class_of(s.front()) != WORD_BYTE) {
        out.push_back(token);
        return;
    }
    seg.folded.resize(s.size());
    std::ranges::transform(s, seg.folded.begin(), to_lower_byte);
    const std::string_view f = seg.folded;
    if (find_id(token_to_id, f) >= 0) {
        out.push_back(token);
        return;
    }

    const std::size_t n = s.size();
    constexpr std::size_t UNREACHED = std::numeric_limits<std::size_t>::max();
    seg.cost.assign(n + 1, UNREACHED);
    seg.start.assign(n + 1, 0);
    seg.cost[0] = 0;
    // Every position is reached by the single-byte step from the one before,
    // so none has to be skipped as unreached.
    for (std::size_t j = 0; j < n; ++j) {
        poll(poller);
        const std::size_t next_cost = seg.cost[j] + 1;
        if (next_cost < seg.cost[j + 1]) {
            seg.cost[j + 1] = next_cost;
            seg.start[j + 1] = j;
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
            if (next_cost >= seg.cost[j + k] || find_id(token_to_id, f.substr(j, k)) < 0) continue;
            seg.cost[j + k] = next_cost;
            seg.start[j + k] = j;
        }
    }

    // Walk back from the end for the piece boundaries, then turn them into
    // ascending order with the end of the word as the last boundary.
    seg.cuts.clear();
    seg.cuts.push_back(n);
    for (std::size_t e = n; e > 0;) {
        e = seg.start[e];
        seg.cuts.push_back(e);
    }
    std::ranges::reverse(seg.cuts);

    // Unknown single bytes gather in [pending, begin) until a known piece or
    // the end of the word emits them as one piece.
    constexpr std::size_t NONE = std::string_view::npos;
    std::size_t pending = NONE;
    for (std::size_t i = 0; i + 1 < seg.cuts.size(); ++i) {
        const std::size_t begin = seg.cuts[i];
        const std::size_t end = seg.cuts[i + 1];
        const bool known = end - begin >= MIN_PIECE || is_single_known(seg, f[begin], token_to_id);
        if (!known) {
            if (pending == NONE) pending = begin;
            continue;
        }
        if (pending != NONE) append_piece(out, s, pending, begin);
        pending = NONE;
        append_piece(out, s, begin, end);
    }
    if (pending != NONE) append_piece(out, s, pending, n);
    out.back().space_after = token.space_after;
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
    TokenizedText result;
    std::size_t pos = skip_spaces(text, 0);
    result.leading_space = text.substr(0, pos);
    result.tokens.reserve(expected_tokens(text));

    // Tokens are cut from the text as merging needs them, at most three ahead,
    // so the text is scanned once and no intermediate list is built.
    Segmenter seg;
    InterruptPoller poller = make_poller(interrupt);
    std::array<Token, 3> window;
    std::size_t held = 0;
    while (true) {
        poll(poller);
        while (held < window.size() && pos < text.size()) window[held++] = cut_token(text, pos);
        if (held == 0) break;
        const std::size_t width = merge_width(window, held, token_to_id, seg.folded);
        if (width > 1) {
            // A merged phrase is known, so segmentation would pass it unchanged.
            result.tokens.push_back(Token{joined_surface(window[0], window[width - 1]), window[width - 1].space_after});
        } else {
            append_segmented(result.tokens, window[0], seg, token_to_id, poller);
        }
        std::shift_left(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(held),
                        static_cast<std::ptrdiff_t>(width));
        held -= width;
    }
    return result;
}

}  // namespace tavrin
