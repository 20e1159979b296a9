// A token is coded as its lower-case vocabulary entry plus a case class: which
// of four transforms gives back its surface. Only ASCII letters change case.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "text/vocabulary.h"

namespace tavrin {

enum CaseClass : int32_t {
    CASE_MIXED = -1,
    CASE_LOWER = 0,
    CASE_CAPITALIZED = 1,
    CASE_UPPER = 2,
    CASE_TITLE = 3,
};

constexpr char to_lower_byte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// to_lower_byte on each of the eight bytes of `bytes` at once.
constexpr uint64_t to_lower_bytes(uint64_t bytes) {
    constexpr uint64_t LOW_7_BITS = 0x7F7F7F7F7F7F7F7F;
    constexpr uint64_t HIGH_BITS = 0x8080808080808080;
    constexpr uint64_t FROM_A = 0x3F3F3F3F3F3F3F3F;  // 0x80 - 'A' in each byte
    constexpr uint64_t PAST_Z = 0x2525252525252525;  // 0x80 - 'Z' - 1 in each byte
    // Each byte's low seven bits plus FROM_A (PAST_Z) reach the byte's high
    // bit exactly when they are 'A' or more (more than 'Z'); no sum exceeds
    // 0x7F + 0x3F, so none carries into the next byte. A capital has its own
    // high bit clear, and 0x80 >> 2 is the 0x20 that lower case adds.
    const uint64_t low = bytes & LOW_7_BITS;
    const uint64_t capitals = (low + FROM_A) & ~(low + PAST_Z) & ~bytes & HIGH_BITS;
    return bytes | capitals >> 2;
}
constexpr char to_upper_byte(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string to_lower_case(std::string_view s);
std::string to_upper_case(std::string_view s);
// Lower case with the first byte in upper case.
std::string capitalize(std::string_view s);
// The first byte of each word in upper case, every other byte in lower case; a
// word starts at the beginning and after every whitespace byte.
std::string to_title_case(std::string_view s);

// In place: the capitalize, to_upper_case or to_title_case transform for
// classes 1 to 3; nothing for CASE_LOWER and CASE_MIXED.
void apply_case(std::span<char> s, CaseClass c);

// True when s holds at least one ASCII letter (its lower and upper forms differ).
bool is_cased(std::string_view s);

// The first class whose transform gives back s: lower, capitalized, upper,
// title; CASE_MIXED when none does.
CaseClass classify_case(std::string_view s);

// The id of s folded to lower case, or -1 when that is not an entry. Short
// texts are folded on the stack, so a probe builds no string.
int32_t find_folded_id(const TokenMap& token_to_id, std::string_view s);

// The expert of a token: its id / capacity when its lower-case form is known
// and its class is not mixed, otherwise FALLBACK_EXPERT.
int32_t expert_of(std::string_view surface, const TokenMap& token_to_id, int32_t capacity);

}  // namespace tavrin
