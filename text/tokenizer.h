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

#include <string_view>
#include <vector>

#include "engine/interrupt.h"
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

}  // namespace tavrin
