#include "codec/phrase_cache.h"

#include <algorithm>
#include <bit>

namespace tavrin {

namespace {

static_assert((POSITIONS_PER_KEY & (POSITIONS_PER_KEY - 1)) == 0, "the ring indexes with a mask");
static_assert(sizeof(PositionQueue) == 16, "four records to a cache line");

// The arena index of the i-th position from the oldest.
std::size_t slot(const PositionQueue& q, uint32_t i) { return q.offset + ((q.head + i) & (q.capacity - 1)); }

int32_t at(const PhraseCache& cache, const PositionQueue& q, uint32_t i) { return cache.arena[slot(q, i)]; }

// Both keep q.oldest and q.newest equal to the ring's ends while it holds a
// position.
void pop_front(const PhraseCache& cache, PositionQueue& q) {
    q.head = static_cast<uint8_t>((q.head + 1) & (q.capacity - 1));
    --q.count;
    if (q.count > 0) q.oldest = at(cache, q, 0);
}

void push_back(PhraseCache& cache, PositionQueue& q, int32_t position) {
    if (q.count == POSITIONS_PER_KEY) pop_front(cache, q);
    if (q.count == q.capacity) {
        // Moves the ring, oldest first, to new slots at the end of the arena.
        const auto grown = static_cast<uint32_t>(std::max<std::size_t>(1, 2 * q.capacity));
        const std::size_t offset = cache.arena.size();
        cache.arena.resize(offset + grown);
        for (uint32_t i = 0; i < q.count; ++i) cache.arena[offset + i] = at(cache, q, i);
        q.offset = static_cast<uint32_t>(offset);
        q.capacity = static_cast<uint8_t>(grown);
        q.head = 0;
    }
    cache.arena[slot(q, q.count)] = position;
    if (q.count == 0) q.oldest = position;
    q.newest = position;
    ++q.count;
}

// How many tokens from earlier on equal those from position on. The earlier
// run stops before position, so source and copy never overlap.
int32_t match_length(std::span<const TokenKey> tokens, std::size_t earlier, std::size_t position) {
    std::size_t j = 0;
    while (position + j < tokens.size() && earlier + j < position && tokens[position + j] == tokens[earlier + j]) ++j;
    return static_cast<int32_t>(j);
}

// Measures the run at candidate from against the one at here and keeps it in
// best when it is strictly longer: candidates are visited newest first, so
// among equal lengths the newest wins. True when the search can stop: a run
// of GOOD_ENOUGH_MATCH stops it (the run itself is measured to its end), and
// nothing can be longer than the rest of the text.
// Inlined, as are the searches that call it, so that best stays in
// registers: a best kept in memory was written a field at a time and read
// back whole, and the wide read waited for the narrow writes to reach the
// cache.
[[gnu::always_inline]] inline bool consider(PhraseMatch& best, std::span<const TokenKey> tokens, std::size_t from,
                                            std::size_t here) {
    // A candidate can only win by being strictly longer than the best so
    // far, so it must reach and agree at offset best.length; most do not,
    // and one comparison rules them out (with no best yet, best.length is 0
    // and a candidate that differs at here matches nothing). here +
    // best.length is inside the text: a best that reached the end would
    // have stopped the search; from + best.length stops before here, as the
    // run may not reach into it.
    const auto reach = static_cast<std::size_t>(best.length);
    if (from + reach >= here || !(tokens[from + reach] == tokens[here + reach])) return false;
    const int32_t length = match_length(tokens, from, here);
    if (length <= best.length) return false;
    best = {static_cast<int32_t>(here - from), length};
    return length >= GOOD_ENOUGH_MATCH || static_cast<std::size_t>(length) == tokens.size() - here;
}

// The ring's positions, newest first, from the skip-th newest on.
template <typename Visit>
void for_each_newest_first(const PhraseCache& cache, const PositionQueue& queue, Visit visit, uint32_t skip = 0) {
    const std::span<const int32_t> ring(cache.arena.data() + queue.offset, queue.capacity);
    const uint32_t newest = queue.head + queue.count - 1u;
    for (uint32_t i = skip; i < queue.count; ++i) {
        if (visit(static_cast<std::size_t>(ring[(newest - i) & (queue.capacity - 1)]))) return;
    }
}

// The search in its plain form: every position of the ring is a candidate.
PhraseMatch search_ring(const PhraseCache& cache, const PositionQueue& queue, std::span<const TokenKey> tokens,
                        std::size_t here) {
    static_assert(CANDIDATES_PER_LOOKUP >= POSITIONS_PER_KEY, "every position in a ring is a candidate");
    PhraseMatch best;
    for_each_newest_first(cache, queue, [&](std::size_t from) { return consider(best, tokens, from, here); });
    return best;
}

uint32_t pair_hash(const PhraseCache& cache, TokenKey first, TokenKey second) {
    // Surface and separator numbers are dense small integers; the multiplies
    // carry every bit of them into the top bits, which pick the head.
    const uint64_t a = (uint64_t{first.surface} << 32) | first.space;
    const uint64_t b = (uint64_t{second.surface} << 32) | second.space;
    return static_cast<uint32_t>(((a * 0x9E3779B97F4A7C15u) ^ b) * 0xC2B2AE3D27D4EB4Fu >> cache.pair_shift);
}

// The run of one token: the newest position of the ring whose token equals
// tokens[here] (its surface does: the ring is its key's). newest_token is
// tokens[queue.newest], loaded by the caller ahead of the chain walk.
[[gnu::always_inline]] inline PhraseMatch search_single(const PhraseCache& cache, const PositionQueue& queue,
                                                        std::span<const TokenKey> tokens, std::size_t here,
                                                        TokenKey newest_token) {
    PhraseMatch best;
    if (newest_token == tokens[here]) return {static_cast<int32_t>(here) - queue.newest, 1};
    for_each_newest_first(
        cache, queue,
        [&](std::size_t from) {
            if (!(tokens[from] == tokens[here])) return false;
            best = {static_cast<int32_t>(here - from), 1};
            return true;
        },
        1);
    return best;
}

// The search through the pair chain. The candidates of a ring that can match
// two tokens or more are those whose pair (the token there and the one after
// it) equals the pair at here; the chain of here's pair hash holds every one
// of them, among positions of other pairs with the same hash, and the ring
// holds exactly the positions recorded under here's key from its oldest on.
// So walking the chain down to the ring's oldest position, keeping the
// positions whose pair is here's, visits those candidates newest first, as
// the ring would. If none matches two tokens, the best run is a single token:
// the newest candidate equal to tokens[here], looked for in the ring.
// Gives up, returning false, when the chain holds more positions of other
// pairs than the ring has candidates: visiting the ring is cheaper then.
// pair_head is the head of here's chain, null when here is the last token.
// (The result goes to best rather than into a returned std::optional: the
// optional was built in pieces on the stack and copied whole, and the copy
// waited for the pieces on every search.)
[[gnu::always_inline]] inline bool search_pairs(const PhraseCache& cache, const PositionQueue& queue,
                                                std::span<const TokenKey> tokens, std::size_t here,
                                                const int32_t* pair_head, PhraseMatch& best) {
    const int32_t oldest = queue.oldest;
    // Needed when no candidate matches two tokens; loaded now, so that its
    // wait overlaps the chain's.
    const TokenKey newest_token = tokens[static_cast<std::size_t>(queue.newest)];
    if (pair_head != nullptr) {
        const TokenKey first = tokens[here];
        const TokenKey second = tokens[here + 1];
        uint32_t others = 0;
        for (int32_t p = *pair_head; p >= oldest;) {
            const auto from = static_cast<std::size_t>(p);
            if (!(tokens[from] == first && tokens[from + 1] == second)) {
                if (++others > queue.count) return false;
            } else if (consider(best, tokens, from, here)) {
                break;  // (the run at here - 1 may not reach here: it counts one token)
            }
            const uint16_t back = cache.pair_links[from];
            if (back == NO_PAIR_LINK) break;
            if (back == FAR_PAIR_LINK) {
                // The next position lies FAR_PAIR_LINK or more back: if that
                // is before the ring's oldest, the chain's part is done;
                // otherwise where it lies is not known here.
                if (p - FAR_PAIR_LINK < oldest) break;
                return false;
            }
            p -= back;
        }
    }
    if (best.length == 0) best = search_single(cache, queue, tokens, here, newest_token);
    return true;
}

// Records position at the head of its pair's chain, pair_head (null for the
// last token, which starts no pair).
void record_pair(PhraseCache& cache, std::size_t position, int32_t* pair_head) {
    if (pair_head == nullptr) return;
    int32_t& head = *pair_head;
    uint16_t link = NO_PAIR_LINK;
    if (head >= 0) {
        link = static_cast<uint16_t>(std::min<std::size_t>(position - static_cast<std::size_t>(head), FAR_PAIR_LINK));
    }
    cache.pair_links[position] = link;
    head = static_cast<int32_t>(position);
}

// Asks for the cache lines that the search at `next` will read first: its
// pair's chain head and its key's queue. They lie anywhere in tables of up
// to a megabyte, so the search would otherwise begin by waiting for them;
// asked for one step ahead, they arrive while the current token is coded.
// A prefetch changes no value, so a wrong guess of the next position costs
// only the request.
void prefetch_search(const PhraseCache& cache, std::span<const TokenKey> tokens, std::size_t next) {
    if (next + 1 >= tokens.size()) return;
    __builtin_prefetch(&cache.pair_heads[pair_hash(cache, tokens[next], tokens[next + 1])]);
    if (const uint32_t key = tokens[next].surface; key < cache.queues.size()) __builtin_prefetch(&cache.queues[key]);
}

}  // namespace

PhraseMatch find_match(PhraseCache& cache, std::span<const TokenKey> tokens, int32_t position) {
    const int32_t oldest = std::max(position - MATCH_WINDOW, 0);
    const uint32_t key = tokens[static_cast<std::size_t>(position)].surface;
    if (key >= cache.queues.size()) cache.queues.resize(std::max<std::size_t>(key + 1, 2 * cache.queues.size()));
    PositionQueue& queue = cache.queues[key];
    // Every looked-up key has a ring of at least one slot from here on.
    if (queue.capacity == 0) cache.keys.push_back(key);
    // Expired positions leave only the queue being looked up; other keys keep
    // theirs until they are looked up themselves.
    while (queue.count > 0 && queue.oldest < oldest) pop_front(cache, queue);
    const auto here = static_cast<std::size_t>(position);
    // The head of the chain of the pair that starts at here, which the search
    // reads and record_pair then moves to here: hashed once for both.
    int32_t* const pair_head =
        here + 1 < tokens.size() ? &cache.pair_heads[pair_hash(cache, tokens[here], tokens[here + 1])] : nullptr;
    PhraseMatch best;
    if (queue.count > 0 && !search_pairs(cache, queue, tokens, here, pair_head, best)) {
        best = search_ring(cache, queue, tokens, here);
    }
    push_back(cache, queue, position);
    record_pair(cache, here, pair_head);
    // The next step begins after the match, or at the next token.
    prefetch_search(cache, tokens, here + static_cast<std::size_t>(std::max(best.length, 1)));
    return best;
}

void reset_phrase_cache(PhraseCache& cache, std::size_t surfaces, std::size_t tokens) {
    cache.queues.assign(surfaces, PositionQueue{});
    cache.keys.clear();
    cache.arena.clear();
    // Room for every key (the encoder numbers no more surfaces than this), its
    // first one-slot ring, and a two-slot ring for half of them: most messages
    // then grow neither list.
    cache.keys.reserve(surfaces);
    cache.arena.reserve(2 * surfaces);
    const std::size_t heads = std::clamp<std::size_t>(std::bit_ceil(tokens), 16, MAX_PAIR_HEADS);
    cache.pair_heads.assign(heads, -1);
    cache.pair_shift = 64 - std::countr_zero(heads);
    // Stale links are never read: a chain reaches only positions recorded
    // since the heads were cleared, and recording one writes its link.
    if (cache.pair_links.size() < tokens) cache.pair_links.resize(tokens);
}

std::size_t cache_size(const PhraseCache& cache) { return cache.keys.size(); }

namespace {

void empty_cache(PhraseCache& cache) {
    for (const uint32_t key : cache.keys) cache.queues[key] = {};
    cache.keys.clear();
    cache.arena.clear();
}

}  // namespace

void limit_cache(PhraseCache& cache) {
    if (cache.keys.size() <= MAX_CACHE_KEYS) return;
    empty_cache(cache);
}

std::vector<int32_t> recorded_positions(const PhraseCache& cache, uint32_t surface) {
    std::vector<int32_t> out;
    if (surface >= cache.queues.size()) return out;
    const PositionQueue& queue = cache.queues[surface];
    for (uint32_t i = 0; i < queue.count; ++i) out.push_back(at(cache, queue, i));
    return out;
}

namespace {

// match_length for a run that starts at primer position from, whose first
// known tokens are known to be equal (known <= the rest of the call's tokens,
// from + known <= the primer's size): it compares the primer's tokens with
// the call's in the primer's numbering, then goes on past the primer's end
// into the call's own tokens, which it compares as they are, and stops
// before here as any run does.
int32_t primer_match_length(const PrimedSearch& primed, std::span<const TokenKey> tokens, std::size_t from,
                            std::size_t here, std::size_t known) {
    const std::vector<TokenKey>& earlier = primed.primer->tokens;
    const std::size_t size = earlier.size();
    const std::size_t rest = tokens.size() - here;
    std::size_t j = known;
    while (j < rest && from + j < size && earlier[from + j] == primed.as_primer[here + j]) ++j;
    if (from + j < size) return static_cast<int32_t>(j);
    while (j < rest && from + j - size < here && tokens[from + j - size] == tokens[here + j]) ++j;
    return static_cast<int32_t>(j);
}

// Whether the run at primer position from agrees with here's at offset reach
// (here + reach inside the call's tokens), within the primer or past its end.
bool primer_agrees_at(const PrimedSearch& primed, std::span<const TokenKey> tokens, std::size_t from,
                      std::size_t here, std::size_t reach) {
    const std::vector<TokenKey>& earlier = primed.primer->tokens;
    const std::size_t size = earlier.size();
    const std::size_t at = from + reach;
    if (at < size) return earlier[at] == primed.as_primer[here + reach];
    return at - size < here && tokens[at - size] == tokens[here + reach];
}

// Keeps a run of length from primer position from in best when it is
// strictly longer; true when the search can stop (as consider).
[[gnu::always_inline]] inline bool keep_primer_run(PhraseMatch& best, const PrimedSearch& primed,
                                                   std::span<const TokenKey> tokens, std::size_t from,
                                                   std::size_t here, int32_t length) {
    if (length <= best.length) return false;
    best = {static_cast<int32_t>(primed.primer->tokens.size() + here - from), length};
    return length >= GOOD_ENOUGH_MATCH || static_cast<std::size_t>(length) == tokens.size() - here;
}

// consider for a candidate at primer position from.
[[gnu::always_inline]] inline bool consider_primer(PhraseMatch& best, const PrimedSearch& primed,
                                                   std::span<const TokenKey> tokens, std::size_t from,
                                                   std::size_t here) {
    // As in consider: a candidate that differs at offset best.length cannot
    // be longer than best (with no best yet, one that differs at here
    // matches nothing).
    if (!primer_agrees_at(primed, tokens, from, here, static_cast<std::size_t>(best.length))) return false;
    return keep_primer_run(best, primed, tokens, from, here, primer_match_length(primed, tokens, from, here, 0));
}

// consider_primer for a candidate of here's pair (here + 1 inside the call's
// tokens), with the same result: the pair equals here's, so its run covers
// two tokens at least, and the stored third token decides, without a load
// of the primer's tokens, whether it covers a third. When it does not (both
// third tokens inside their texts and unequal), the run is exactly two long.
[[gnu::always_inline]] inline bool consider_pair(PhraseMatch& best, const PrimedSearch& primed,
                                                 std::span<const TokenKey> tokens, const PrimerPairEntry& entry,
                                                 std::size_t here) {
    const auto from = static_cast<std::size_t>(entry.position);
    const bool third_known = from + 2 < primed.primer->tokens.size() && here + 2 < tokens.size();
    if (third_known && !(entry.third == primed.as_primer[here + 2])) {
        return keep_primer_run(best, primed, tokens, from, here, 2);
    }
    const std::size_t known = third_known ? 3 : 2;
    const auto reach = static_cast<std::size_t>(best.length);
    if (reach >= known && !primer_agrees_at(primed, tokens, from, here, reach)) return false;
    return keep_primer_run(best, primed, tokens, from, here, primer_match_length(primed, tokens, from, here, known));
}

// The primer's candidates for here, after the call's own have left best:
// those of ring from the position oldest on, newest first. As in the call's
// own search, the candidates that can match two tokens are those of here's
// pair (pairs), the primer's last position (which starts no pair there) is
// measured apart, and a run of one token is the newest equal token of the
// ring.
void search_primer(const PrimedSearch& primed, std::span<const TokenKey> tokens, std::size_t here,
                   std::span<const PrimerRingEntry> ring, std::span<const PrimerPairEntry> pairs, int32_t oldest,
                   PhraseMatch& best) {
    const auto last = static_cast<int32_t>(primed.primer->tokens.size()) - 1;
    const TokenKey first = primed.as_primer[here];
    // No token of the primer equals one whose separator it lacks.
    if (first.space == NO_PRIMER_NUMBER) return;
    if (ring.back().position == last && last >= oldest &&
        consider_primer(best, primed, tokens, static_cast<std::size_t>(last), here)) {
        return;
    }
    // (pairs is empty when here is the call's last token.)
    for (std::size_t i = 0; i < pairs.size() && pairs[i].position >= oldest; ++i) {
        if (consider_pair(best, primed, tokens, pairs[i], here)) return;
    }
    if (best.length > 0) return;
    // The ring's tokens all have first's surface, the ring's key: a token
    // equals first when its separator does.
    for (auto p = ring.rbegin(); p != ring.rend() && p->position >= oldest; ++p) {
        if (p->space == first.space) {
            best = {static_cast<int32_t>(primed.primer->tokens.size() + here) - p->position, 1};
            return;
        }
    }
}

// How many positions ahead of the current step the primer's search asks for
// the lines it will read. The tables are too large to stay in the nearest
// caches, so without the requests nearly every step began by waiting for its
// ring's oldest entry and its pair's newest; one step ahead was too late to
// hide the wait, as a step that codes its token takes less time than the
// load.
inline constexpr std::size_t PRIMER_PREFETCH_DISTANCE = 8;

// Asks for the lines that the primer's searches up to PRIMER_PREFETCH_DISTANCE
// positions past here read first: the oldest and the newest entries of their
// rings and the newest of their pairs' positions, each position once. A
// prefetch changes no value, so a position that a match then covers costs
// only the requests.
void prefetch_primer(PrimedSearch& primed, std::size_t here) {
    const std::size_t end = std::min(here + PRIMER_PREFETCH_DISTANCE, primed.lookups.size());
    for (std::size_t next = std::max(primed.prefetched, here); next < end; ++next) {
        const PrimerLookup& lookup = primed.lookups[next];
        if (lookup.ring_end > lookup.ring_begin) {
            __builtin_prefetch(&primed.primer->ring_entries[lookup.ring_begin]);
            __builtin_prefetch(&primed.primer->ring_entries[lookup.ring_end - 1]);
        }
        if (lookup.pairs_end > lookup.pairs_begin) __builtin_prefetch(&primed.primer->pair_entries[lookup.pairs_begin]);
    }
    primed.prefetched = std::max(primed.prefetched, end);
}

}  // namespace

PrimerPhrases freeze_primer_phrases(const PhraseCache& cache, std::vector<TokenKey> tokens,
                                    std::size_t surface_count) {
    PrimerPhrases primer;
    primer.ring_begin.reserve(surface_count + 1);
    for (std::size_t s = 0; s < surface_count; ++s) {
        primer.ring_begin.push_back(static_cast<uint32_t>(primer.ring_entries.size()));
        if (s >= cache.queues.size()) continue;
        const PositionQueue& queue = cache.queues[s];
        for (uint32_t i = 0; i < queue.count; ++i) {
            const int32_t p = at(cache, queue, i);
            primer.ring_entries.push_back({p, tokens[static_cast<std::size_t>(p)].space});
        }
    }
    primer.ring_begin.push_back(static_cast<uint32_t>(primer.ring_entries.size()));
    primer.key_count = cache.keys.size();

    // Grouped by pair, newest first within each: sorted by pair, then by
    // position from the newest, after numbering the pairs in the order they
    // first occur, so that equal inputs give equal tables.
    std::vector<int32_t> recorded;
    for (const PrimerRingEntry& entry : primer.ring_entries) {
        if (static_cast<std::size_t>(entry.position) + 1 < tokens.size()) recorded.push_back(entry.position);
    }
    std::ranges::sort(recorded);
    std::vector<std::pair<uint32_t, int32_t>> by_pair;  // (pair number, position)
    by_pair.reserve(recorded.size());
    boost::unordered_flat_map<TokenPair, uint32_t, TokenPairHash> numbers;
    for (const int32_t p : recorded) {
        const auto from = static_cast<std::size_t>(p);
        const uint32_t number = numbers.try_emplace({tokens[from], tokens[from + 1]}, numbers.size()).first->second;
        by_pair.emplace_back(number, p);
    }
    std::ranges::sort(by_pair, [](const auto& x, const auto& y) {
        return x.first != y.first ? x.first < y.first : x.second > y.second;
    });
    std::vector<std::pair<uint32_t, uint32_t>> ranges(numbers.size());
    primer.pair_entries.reserve(by_pair.size());
    for (std::size_t i = 0; i < by_pair.size(); ++i) {
        if (i == 0 || by_pair[i].first != by_pair[i - 1].first) ranges[by_pair[i].first].first = static_cast<uint32_t>(i);
        ranges[by_pair[i].first].second = static_cast<uint32_t>(i + 1);
        const auto third = static_cast<std::size_t>(by_pair[i].second) + 2;
        primer.pair_entries.push_back(
            {by_pair[i].second, third < tokens.size() ? tokens[third] : TokenKey{NO_PRIMER_NUMBER, NO_PRIMER_NUMBER}});
    }
    primer.pairs.reserve(numbers.size());
    for (const auto& [pair, number] : numbers) primer.pairs.emplace(pair, ranges[number]);
    primer.tokens = std::move(tokens);
    return primer;
}

void look_up_primer(const PrimerPhrases& primer, std::span<const TokenKey> as_primer, std::vector<PrimerLookup>& out) {
    out.resize(as_primer.size());
    const std::size_t surfaces = primer.ring_begin.size() - 1;
    for (std::size_t here = 0; here < as_primer.size(); ++here) {
        PrimerLookup& lookup = out[here];
        const TokenKey first = as_primer[here];
        lookup = {};
        // NO_PRIMER_NUMBER is beyond every surface the primer numbered.
        if (first.surface < surfaces) {
            lookup.ring_begin = primer.ring_begin[first.surface];
            lookup.ring_end = primer.ring_begin[first.surface + 1];
        }
        // The last token starts no pair, nor does one the primer's tokens
        // cannot equal; a surface without a ring has no positions of pairs.
        if (lookup.ring_end == lookup.ring_begin || here + 1 == as_primer.size()) continue;
        const TokenKey second = as_primer[here + 1];
        if (first.space == NO_PRIMER_NUMBER || second.surface == NO_PRIMER_NUMBER || second.space == NO_PRIMER_NUMBER) {
            continue;
        }
        if (const auto found = primer.pairs.find({first, second}); found != primer.pairs.end()) {
            lookup.pairs_begin = found->second.first;
            lookup.pairs_end = found->second.second;
        }
    }
}

void limit_cache(PhraseCache& cache, PrimedSearch& primed) {
    if (primed.primer == nullptr) {
        limit_cache(cache);
        return;
    }
    if (primed.primer->key_count + cache.keys.size() - primed.shared_keys <= MAX_CACHE_KEYS) return;
    empty_cache(cache);
    primed.primer = nullptr;
}

PhraseMatch find_match(PhraseCache& cache, PrimedSearch& primed, std::span<const TokenKey> tokens, int32_t position) {
    if (primed.primer == nullptr) return find_match(cache, tokens, position);
    const PrimerPhrases& primer = *primed.primer;
    const auto here = static_cast<std::size_t>(position);
    prefetch_primer(primed, here);
    const uint32_t key = tokens[here].surface;
    const PrimerLookup& lookup = primed.lookups[here];
    const std::span<const PrimerRingEntry> ring(primer.ring_entries.data() + lookup.ring_begin,
                                                lookup.ring_end - lookup.ring_begin);
    // The call's own positions under the key before this step's: the primer's
    // newest fill the rest of the key's POSITIONS_PER_KEY.
    std::size_t own = 0;
    if (key < cache.queues.size() && cache.queues[key].capacity > 0) {
        own = cache.queues[key].count;
    } else if (!ring.empty()) {
        ++primed.shared_keys;  // the call's first step with a key the primer's cache holds
    }
    PhraseMatch best = find_match(cache, tokens, position);
    const std::size_t rest = tokens.size() - here;
    if (ring.empty() || own >= POSITIONS_PER_KEY || here >= static_cast<std::size_t>(MATCH_WINDOW) ||
        best.length >= GOOD_ENOUGH_MATCH || static_cast<std::size_t>(best.length) == rest) {
        return best;
    }
    const std::size_t kept = std::min(ring.size(), POSITIONS_PER_KEY - own);
    // here < MATCH_WINDOW, so the window's start is above INT32_MIN.
    const auto window_start =
        static_cast<int32_t>(static_cast<int64_t>(primer.tokens.size() + here) - MATCH_WINDOW);
    const int32_t oldest = std::max(ring[ring.size() - kept].position, window_start);
    const std::span<const PrimerPairEntry> pairs(primer.pair_entries.data() + lookup.pairs_begin,
                                                 lookup.pairs_end - lookup.pairs_begin);
    search_primer(primed, tokens, here, ring.last(kept), pairs, oldest, best);
    return best;
}

}  // namespace tavrin
