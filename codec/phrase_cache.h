// The encoder's phrase cache: for the token at the current position, the
// longest earlier run of equal tokens (surface and space_after), counted in
// tokens, LZ77-style. The decoder needs no cache: a match carries its
// distance and length.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>


namespace tavrin {

inline constexpr int32_t MATCH_WINDOW = 2'000'000;     // oldest usable position: current - window
inline constexpr std::size_t POSITIONS_PER_KEY = 128;  // the oldest is dropped beyond this
inline constexpr std::size_t CANDIDATES_PER_LOOKUP = 128;  // visited newest first
inline constexpr int32_t GOOD_ENOUGH_MATCH = 32;       // a match this long ends the search
inline constexpr std::size_t MAX_CACHE_KEYS = 50'000;  // more keys than this empty the cache

// Eight bytes, so that it is returned in one register: with a third field
// the compiler built the result on the stack a field at a time and read it
// back whole, and the read waited for the writes to reach the cache.
struct PhraseMatch {
    int32_t distance = 0;  // current position minus the earlier position, >= 1 for a match
    int32_t length = 0;    // tokens covered, >= 1; 0 when nothing matched
};

// The positions recorded under one key, oldest first: a ring of slots in the
// cache's arena that grows by doubling up to POSITIONS_PER_KEY slots. Most keys
// are seen a few times, so most rings stay one or two slots long; keeping all
// of them in one arena spares a heap allocation per key and per doubling.
// A search needs the ring's oldest position (where its walk down the pair
// chain stops) and its newest (the first candidate for a run of one token):
// the record holds both besides the ring, so that a search starts from the
// record alone instead of the record and then a load from the arena that
// waits for it. 16 bytes, four records to a cache line.
struct PositionQueue {
    uint32_t offset = 0;   // the ring's first slot in PhraseCache::arena
    int32_t oldest = 0;    // the ring's oldest position, when count > 0
    int32_t newest = 0;    // the ring's newest position, when count > 0
    uint8_t capacity = 0;  // a power of two, at most POSITIONS_PER_KEY; 0 until the key is looked up
    uint8_t head = 0;      // slot of the oldest position, from offset
    uint8_t count = 0;
};

static_assert(POSITIONS_PER_KEY <= UINT8_MAX, "a ring's capacity, head and count fit in a byte");

// A token as the cache compares it: its surface and its space_after, each
// replaced by a number that stands for its exact bytes within one compress
// call. Two tokens are equal when both numbers are; the key of a token is
// its surface number alone.
struct TokenKey {
    uint32_t surface;
    uint32_t space;

    friend bool operator==(const TokenKey&, const TokenKey&) = default;
};

// Two tokens in a row, as the primer's positions are found by.
struct TokenPair {
    TokenKey first;
    TokenKey second;

    friend bool operator==(const TokenPair&, const TokenPair&) = default;
};

struct TokenPairHash {
    std::size_t operator()(const TokenPair& pair) const noexcept {
        const uint64_t a = (uint64_t{pair.first.surface} << 32) | pair.first.space;
        const uint64_t b = (uint64_t{pair.second.surface} << 32) | pair.second.space;
        return static_cast<std::size_t>(((a * 0x9E3779B97F4A7C15u) ^ b) * 0xC2B2AE3D27D4EB4Fu);
    }
};

struct PhraseCache {
    std::vector<PositionQueue> queues;  // by surface number; positions where a coding step began with it
    std::vector<uint32_t> keys;         // the surface numbers that have a queue, in no particular order
    // The rings' slots. A ring that grows moves to the end and leaves its old
    // slots unused until the cache is emptied: at most 255 slots per key.
    std::vector<int32_t> arena;
    // The recorded positions once more, chained by the pair of tokens that
    // starts at each (see find_match): pair_heads[h] is the newest recorded
    // position whose pair hashes to h, or -1; pair_links[p] is how far back
    // the next older position recorded under the same hash as p lies:
    // NO_PAIR_LINK for none, FAR_PAIR_LINK for that far or farther. Positions
    // only grow, so every chain runs from newer to older positions. The
    // chains survive limit_cache: a search stops at the oldest position of
    // its key's ring.
    std::vector<int32_t> pair_heads;   // a power of two long, at most MAX_PAIR_HEADS
    std::vector<uint16_t> pair_links;  // by position; read only where a position was recorded
    int32_t pair_shift = 64;           // 64 - log2(pair_heads.size())
};

inline constexpr uint16_t NO_PAIR_LINK = 0;
inline constexpr uint16_t FAR_PAIR_LINK = UINT16_MAX;

// The hash table of pairs has about one head per token, up to this many
// (1 MB): more tokens share heads, and a search that meets too many positions
// of other pairs falls back to visiting its key's ring, as does one whose
// chain goes on beyond a far link. The links take 2 bytes per token.
inline constexpr std::size_t MAX_PAIR_HEADS = std::size_t{1} << 18;

// Empties cache and sizes it for surface numbers below surfaces (it grows for
// others) and for texts of up to tokens tokens, keeping the memory it already
// holds.
void reset_phrase_cache(PhraseCache& cache, std::size_t surfaces, std::size_t tokens);

// Searches for the longest earlier run equal to the tokens from position on
// (never reaching into position itself; the newest wins a tie) and records
// position under the key of tokens[position]. Called once per coding step,
// on a cache reset for at least tokens.size() tokens.
PhraseMatch find_match(PhraseCache& cache, std::span<const TokenKey> tokens, int32_t position);

// Number of keys.
std::size_t cache_size(const PhraseCache& cache);
// Called at the start of every coding step: empties the cache when it holds
// more than MAX_CACHE_KEYS keys (exactly MAX_CACHE_KEYS are kept).
void limit_cache(PhraseCache& cache);
// The positions recorded under a surface number, oldest first (for tests).
std::vector<int32_t> recorded_positions(const PhraseCache& cache, uint32_t surface);

// --- Searching after a primer ------------------------------------------------
//
// A call that starts from a primer's state searches as if the primer's tokens
// had come first in one sequence: a call position here stands for position
// primer size + here of that sequence, and a key's candidates are the newest
// POSITIONS_PER_KEY recorded under it since the cache was last emptied, the
// call's own first and then the primer's, within MATCH_WINDOW. The primer's
// part is worked out once, after its coding, and only read by calls, so that
// one primer serves any number of calls on any threads; a call keeps its own
// positions in a PhraseCache of its own as a plain call does.
//
// A match may start in the primer and run on into the call's own tokens, as a
// run within one sequence would. Distances count across the boundary.

inline constexpr uint32_t NO_PRIMER_NUMBER = UINT32_MAX;

// A position of a primer ring with its token's separator. The ring's tokens
// share their surface (the ring's key), so the separator tells them apart:
// the search for a run of one token scans the ring alone, where loading each
// token would miss the cache once per position (the primer's arrays are
// about a megabyte and a call touches them at random).
struct PrimerRingEntry {
    int32_t position;
    uint32_t space;
};

// A position of a pair with the token after the pair: once a run of two
// tokens is the best, a candidate that cannot reach three is ruled out
// without loading its tokens. For the pair that ends one token before the
// primer's end, the token after is the call's first, unknown here: third is
// then {NO_PRIMER_NUMBER, NO_PRIMER_NUMBER} and is never compared.
struct PrimerPairEntry {
    int32_t position;
    TokenKey third;
};

// What the primer's coding left in its cache, frozen. Tokens are numbered
// the primer's way; the caller hands a call's tokens over in that numbering
// too (PrimedSearch::as_primer).
struct PrimerPhrases {
    std::vector<TokenKey> tokens;  // the primer's, in order
    // The ring of primer surface s, oldest first, is
    // ring_entries[ring_begin[s], ring_begin[s + 1]); a surface has a ring
    // exactly when the primer's cache held it as a key at the end.
    std::vector<uint32_t> ring_begin;
    std::vector<PrimerRingEntry> ring_entries;
    std::size_t key_count = 0;  // keys the primer's cache held at the end
    // The rings' positions by the pair of tokens that starts at each (the
    // last token of the primer starts none, as its pair runs into the call),
    // newest first: those of a pair are pair_entries[range.first,
    // range.second). A search reads them in turn, so that the loads of their
    // tokens overlap, where a chain of links would wait for each in turn.
    boost::unordered_flat_map<TokenPair, std::pair<uint32_t, uint32_t>, TokenPairHash> pairs;
    std::vector<PrimerPairEntry> pair_entries;
};

// The phrases of a primer whose coding left cache, for its tokens (the keys
// the coding searched) and surfaces numbered below surface_count.
PrimerPhrases freeze_primer_phrases(const PhraseCache& cache, std::vector<TokenKey> tokens,
                                    std::size_t surface_count);

// Where the primer's candidates for one call position lie: the ring of its
// surface, ring_entries[ring_begin, ring_end), and the positions of the pair
// that starts there, pair_entries[pairs_begin, pairs_end); empty ranges when
// the primer has none.
struct PrimerLookup {
    uint32_t ring_begin = 0;
    uint32_t ring_end = 0;
    uint32_t pairs_begin = 0;
    uint32_t pairs_end = 0;
};

// The lookups of every position of as_primer (a call's tokens numbered the
// primer's way), into out. Made once per call before its search, rather than
// at each step: the lookups do not depend on one another, so the processor
// overlaps their misses in the primer's tables, where the search, whose every
// step waits for the one before, would wait for each in turn.
void look_up_primer(const PrimerPhrases& primer, std::span<const TokenKey> as_primer,
                    std::vector<PrimerLookup>& out);

// The primer as one call sees it.
struct PrimedSearch {
    const PrimerPhrases* primer = nullptr;  // null once the call's cache has been emptied
    // The call's tokens numbered the primer's way: a surface or separator the
    // primer lacks has a number no primer token has (NO_PRIMER_NUMBER).
    std::span<const TokenKey> as_primer;
    std::span<const PrimerLookup> lookups;  // look_up_primer of as_primer
    std::size_t shared_keys = 0;            // keys of the call's cache that the primer's holds too
    std::size_t prefetched = 0;             // positions below this have had their lines asked for
};

// limit_cache for a call after a primer: the keys counted are the primer's
// and the call's together, and emptying the cache drops the primer's
// positions too, for the rest of the call.
void limit_cache(PhraseCache& cache, PrimedSearch& primed);
// find_match for a call after a primer (see above); distances count from the
// primer's positions too.
PhraseMatch find_match(PhraseCache& cache, PrimedSearch& primed, std::span<const TokenKey> tokens, int32_t position);

}  // namespace tavrin
