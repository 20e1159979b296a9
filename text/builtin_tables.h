// Texts that every vocabulary places first, whatever its source: the phrases
// take ids 0.., then the common words the source holds, then the affixes.
// Affixes and phrases missing from the source are appended to it; common
// words never are.
#pragma once

#include <array>
#include <string_view>

namespace tavrin {

inline constexpr std::array<std::string_view, 20> builtin_affixes{
    "ing", "ed",  "ly",  "tion", "ment", "ness", "able", "ible", "ous", "ist",
    "ism", "ity", "ers", "est",  "pre",  "pro",  "dis",  "mis",  "un",  "re"};

inline constexpr std::array<std::string_view, 37> builtin_phrases{
    "of the",    "in the",      "to the",        "on the",        "and the",  "for the", "to be",
    "it is",     "that the",    "with the",      "at the",        "by the",   "from the", "this is",
    "will be",   "he is",       "she is",        "los angeles",   "san francisco", "great britain",
    "new york",  "united states", "one of",      "out of",        "as a",     "in a",    "for a",
    "to a",      "with a",      "of his",        "in his",        "to his",   "and his", "for his",
    "he has",    "has been",    "have been"};

inline constexpr std::array<std::string_view, 40> builtin_common_words{
    "the",  "be",   "to",   "of",   "and", "a",     "in",    "that", "have",  "i",
    "it",   "for",  "not",  "on",   "with", "he",   "as",    "you",  "do",    "at",
    "this", "but",  "his",  "by",   "from", "they", "we",    "say",  "her",   "she",
    "or",   "an",   "will", "my",   "one",  "all",  "would", "there", "their", "what"};

}  // namespace tavrin
