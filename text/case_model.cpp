#include "text/case_model.h"

#include <algorithm>
#include <array>

#include "text/tokenizer.h"

namespace tavrin {
namespace {

constexpr bool is_upper_letter(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower_letter(char c) { return c >= 'a' && c <= 'z'; }

// Long enough for every word and phrase of the embedded vocabulary (32 bytes at
// most) and for nearly every word of real text; longer texts take a slower path.
constexpr std::size_t FOLD_BUFFER_SIZE = 64;

// to_lower_bytes agrees with to_lower_byte byte by byte.
constexpr auto lower_byte = [](unsigned char b) { return static_cast<unsigned char>(to_lower_byte(static_cast<char>(b))); };
static_assert(agrees_on_every_byte<to_lower_bytes, lower_byte>);

}  // namespace

void apply_case(std::span<char> s, CaseClass c) {
    switch (c) {
        case CASE_CAPITALIZED:
            for (char& b : s) b = to_lower_byte(b);
            if (!s.empty()) s.front() = to_upper_byte(s.front());
            break;
        case CASE_UPPER:
            for (char& b : s) b = to_upper_byte(b);
            break;
        case CASE_TITLE: {
            bool word_start = true;
            for (char& b : s) {
                b = word_start ? to_upper_byte(b) : to_lower_byte(b);
                word_start = is_space_byte(static_cast<unsigned char>(b));
            }
            break;
        }
        default:
            break;
    }
}

std::string to_lower_case(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = to_lower_byte(c);
    return out;
}

std::string to_upper_case(std::string_view s) {
    std::string out(s);
    apply_case(out, CASE_UPPER);
    return out;
}

std::string capitalize(std::string_view s) {
    std::string out(s);
    apply_case(out, CASE_CAPITALIZED);
    return out;
}

std::string to_title_case(std::string_view s) {
    std::string out(s);
    apply_case(out, CASE_TITLE);
    return out;
}

bool is_cased(std::string_view s) {
    return std::ranges::any_of(s, [](char c) { return is_upper_letter(c) || is_lower_letter(c); });
}

// Runs once per token in the codec, so instead of building the four transforms
// it asks, in one pass, which bytes each transform would change: s equals a
// transform of itself exactly when that transform changes none of its bytes.
CaseClass classify_case(std::string_view s) {
    // Most surfaces hold no capital, which a quicker test tells: a short one
    // holds none exactly when lowering its bytes, packed in one integer with
    // zeros (which lowering keeps) above them, changes nothing; a longer one
    // that begins with a capital ends its pass at the first byte.
    if (s.size() <= PACKED_BYTES) {
        const uint64_t packed = pack_bytes(s);
        if (to_lower_bytes(packed) == packed) return CASE_LOWER;
    } else if (std::ranges::none_of(s, is_upper_letter)) {
        return CASE_LOWER;
    }
    bool capital_anywhere = false;     // lower case would change it
    bool capital_after_first = false;  // capitalize would change a byte after the first
    bool small_anywhere = false;       // upper case would change it
    bool title_changes = false;        // title case would change it
    bool word_start = true;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (is_upper_letter(c)) {
            capital_anywhere = true;
            if (i > 0) capital_after_first = true;
            if (!word_start) title_changes = true;
        } else if (is_lower_letter(c)) {
            small_anywhere = true;
            if (word_start) title_changes = true;
        }
        word_start = is_space_byte(static_cast<unsigned char>(c));
    }
    if (!capital_anywhere) return CASE_LOWER;
    // The capital is then the first byte, which capitalize leaves as it is.
    if (!capital_after_first) return CASE_CAPITALIZED;
    if (!small_anywhere) return CASE_UPPER;
    if (!title_changes) return CASE_TITLE;
    return CASE_MIXED;
}

int32_t find_folded_id(const TokenMap& token_to_id, std::string_view s) {
    if (s.size() <= FOLD_BUFFER_SIZE) {
        std::array<char, FOLD_BUFFER_SIZE> folded;
        std::ranges::transform(s, folded.begin(), to_lower_byte);
        return find_id(token_to_id, std::string_view(folded.data(), s.size()));
    }
    if (std::ranges::none_of(s, is_upper_letter)) return find_id(token_to_id, s);
    return find_id(token_to_id, to_lower_case(s));
}

int32_t expert_of(std::string_view surface, const TokenMap& token_to_id, int32_t capacity) {
    // A mixed-case token is spelled out whatever the vocabulary holds, so it
    // needs no lookup.
    if (classify_case(surface) == CASE_MIXED) return FALLBACK_EXPERT;
    const int32_t id = find_folded_id(token_to_id, surface);
    return id < 0 ? FALLBACK_EXPERT : id / capacity;
}

}  // namespace tavrin
