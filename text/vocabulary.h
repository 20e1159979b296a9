// The vocabulary: every known word or phrase gets an id, and the ids are cut
// into EXPERT_COUNT equal blocks ("experts"). Expert e owns the ids
// e * expert_capacity .. (e + 1) * expert_capacity - 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

namespace tavrin {

inline constexpr int32_t EXPERT_COUNT = 32;
// Expert of the last id block, and of every token the vocabulary cannot place.
inline constexpr int32_t FALLBACK_EXPERT = EXPERT_COUNT - 1;

// Transparent hash so that lookups take a std::string_view without building a
// std::string. Boost's string hash is much cheaper than the standard
// library's on the short texts the engine looks up.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return boost::hash<std::string_view>{}(s); }
};


// What a text is to the multi-word entries (those holding a blank).
enum PhrasePart : uint8_t {
    PHRASE_ENTRY = 1,   // the text is such an entry
    PHRASE_HEAD = 2,    // some entry begins with the text and a blank after it
    PHRASE_PREFIX = 4,  // likewise, and the text holds a blank itself ("one of" in "one of the")
};

// The lookup side of a vocabulary: entry text to id, plus a small index of
// the multi-word entries and their word prefixes. Phrase merging asks only the
// small index, which stays in cache, and asks for a three-token window only
// when its first two words begin a longer entry.
struct TokenMap {
    boost::unordered_flat_map<std::string, int32_t, StringHash, std::equal_to<>> ids;  // a repeated text maps to its higher id
    boost::unordered_flat_map<std::string, uint8_t, StringHash, std::equal_to<>> phrase_parts;  // PhrasePart bits
};

struct Vocabulary {
    std::vector<std::string> id_to_token;  // id = position; padded to expert_count * expert_capacity
    TokenMap token_to_id;                  // every text of id_to_token
    int32_t expert_count = 0;
    int32_t expert_capacity = 0;
};

// The id of text, or -1 when text is not an entry.
inline int32_t find_id(const TokenMap& token_to_id, std::string_view text) {
    const auto it = token_to_id.ids.find(text);
    return it == token_to_id.ids.end() ? -1 : it->second;
}

// The PhrasePart bits of text; 0 when it is no part of a multi-word entry.
inline uint8_t phrase_part(const TokenMap& token_to_id, std::string_view text) {
    const auto it = token_to_id.phrase_parts.find(text);
    return it == token_to_id.phrase_parts.end() ? 0 : it->second;
}

// Builds a vocabulary from the lines of source: each line trimmed (trailing
// blanks, CR and LF, then leading blanks), ASCII-folded to lower case and
// deduplicated; the built-in affixes and phrases appended; ids ordered
// phrases, common words, affixes, then the rest; padded to a multiple of 32.
// Writes the "Loaded ..." and "Experts: ..." lines to std::cerr.
Vocabulary build_vocabulary(std::string_view source);

// Reads the vocabulary file at path. When it cannot be opened (an empty path
// included) it says so on std::cerr and builds from the embedded vocabulary.
Vocabulary load_vocabulary(const std::string& path);

}  // namespace tavrin
