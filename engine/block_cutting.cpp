/*
 * Walks a text from the front and cuts off one block at a time while more than block_size bytes
 * remain; each cut prefers whitespace and otherwise steps back off a UTF-8 sequence it would
 * split.
 */
#include "engine/block_cutting.h"

namespace tavrin {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length a UTF-8 lead byte announces; 1 for any other byte.
std::size_t sequence_length(char c) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0xF0 && b <= 0xF7) return 4;
    if (b >= 0xE0) return b <= 0xEF ? 3 : 1;
    if (b >= 0xC0) return 2;
    return 1;
}

}  // namespace

std::size_t first_block_end(std::string_view text, std::size_t block_size) {
    for (std::size_t i = block_size; i > block_size / 2; --i) {
        if (is_blank(text[i - 1])) return i;
    }
    // block_size >= 4, so k stays above 0 and the block is never empty.
    std::size_t k = block_size;
    while (k > block_size - 3 && is_continuation(text[k])) --k;
    // With block_size 8 and a three-byte sequence at 6, k steps from 8 to 6, and 3 > 2 puts the
    // cut at 6.
    if (k < block_size && sequence_length(text[k]) > block_size - k) return k;
    return block_size;
}

std::vector<std::size_t> block_ends(std::string_view text, uint32_t block_size, bool final) {
    std::vector<std::size_t> ends;
    std::size_t start = 0;
    // The comparison is strict because first_block_end may read text[block_size], which exists
    // only when more bytes than that remain.
    while (text.size() - start > block_size) {
        start += first_block_end(text.substr(start), block_size);
        ends.push_back(start);
    }
    if (final && start < text.size()) ends.push_back(text.size());
    return ends;
}

}  // namespace tavrin
