#include "codec/phrase_cache.h"

#include <algorithm>

namespace tavrin {

namespace {

static_assert((POSITIONS_PER_KEY & (POSITIONS_PER_KEY - 1)) == 0, "the ring indexes with a mask");

// The arena index of the i-th position from the oldest.
std::size_t slot(const PositionQueue& q, uint32_t i) { return q.offset + ((q.head + i) & (q.capacity - 1)); }

int32_t at(const PhraseCache& cache, const PositionQueue& q, uint32_t i) { return cache.arena[slot(q, i)]; }

void pop_front(PositionQueue& q) {
    q.head = (q.head + 1) & (q.capacity - 1);
    --q.count;
}

void push_back(PhraseCache& cache, PositionQueue& q, int32_t position) {
    if (q.count == POSITIONS_PER_KEY) pop_front(q);
    if (q.count == q.capacity) {
        // Moves the ring, oldest first, to new slots at the end of the arena.
        const auto grown = static_cast<uint32_t>(std::max<std::size_t>(1, 2 * q.capacity));
        const std::size_t offset = cache.arena.size();
        cache.arena.resize(offset + grown);
        for (uint32_t i = 0; i < q.count; ++i) cache.arena[offset + i] = at(cache, q, i);
        q.offset = static_cast<uint32_t>(offset);
        q.capacity = grown;
        q.head = 0;
    }
    cache.arena[slot(q, q.count)] = position;
    ++q.count;
}

// How many tokens from earlier on equal those from position on. The earlier
// run stops before position, so source and copy never overlap.
int32_t match_length(std::span<const TokenKey> tokens, std::size_t earlier, std::size_t position) {
    std::size_t j = 0;
    while (position + j < tokens.size() && earlier + j < position && tokens[position + j] == tokens[earlier + j]) ++j;
    return static_cast<int32_t>(j);
}

}  // namespace

PhraseMatch find_match(PhraseCache& cache, std::span<const TokenKey> tokens, int32_t position) {
    const int32_t oldest = std::max(position - MATCH_WINDOW, 0);
    const uint32_t key = tokens[static_cast<std::size_t>(position)].surface;
    if (key >= cache.queues.size()) cache.queues.resize(std::max<std::size_t>(key + 1, 2 * cache.queues.size()));
    PositionQueue& queue = cache.queues[key];
    // Every looked-up key has a ring of at least one slot from here on.
    if (queue.capacity == 0) cache.keys.push_back(key);
    PhraseMatch best;
    // Expired positions leave only the queue being looked up; other keys keep
    // theirs until they are looked up themselves.
    while (queue.count > 0 && at(cache, queue, 0) < oldest) pop_front(queue);
    const uint32_t candidates = std::min(queue.count, static_cast<uint32_t>(CANDIDATES_PER_LOOKUP));
    const auto here = static_cast<std::size_t>(position);
    const std::size_t after_here = tokens.size() - here;  // tokens from position to the end
    // The ring stays where it is until push_back below.
    const std::span<const int32_t> ring(cache.arena.data() + queue.offset, queue.capacity);
    const uint32_t newest = queue.head + queue.count - 1;
    for (uint32_t i = 0; i < candidates; ++i) {
        const auto from = static_cast<std::size_t>(ring[(newest - i) & (queue.capacity - 1)]);
        // A candidate can only win by being strictly longer than the best so
        // far, so it must reach and agree at offset best.length; most do not,
        // and one comparison rules them out.
        const auto reach = static_cast<std::size_t>(best.length);
        if (best.found && (from + reach >= here || !(tokens[from + reach] == tokens[here + reach]))) continue;
        const int32_t length = match_length(tokens, from, here);
        // Strictly longer only: among equal lengths the newest, visited first, wins.
        if (length > best.length) {
            best = {position - static_cast<int32_t>(from), length, true};
            // Stops the search, not the match: length already ran to its end.
            // Nothing can be longer than the rest of the text either.
            if (length >= GOOD_ENOUGH_MATCH || static_cast<std::size_t>(length) == after_here) break;
        }
    }
    push_back(cache, queue, position);
    return best;
}

void reset_phrase_cache(PhraseCache& cache, std::size_t surfaces) {
    cache.queues.assign(surfaces, PositionQueue{});
    cache.keys.clear();
    cache.arena.clear();
    // Room for every key (the encoder numbers no more surfaces than this), its
    // first one-slot ring, and a two-slot ring for half of them: most messages
    // then grow neither list.
    cache.keys.reserve(surfaces);
    cache.arena.reserve(2 * surfaces);
}

std::size_t cache_size(const PhraseCache& cache) { return cache.keys.size(); }

void limit_cache(PhraseCache& cache) {
    if (cache.keys.size() <= MAX_CACHE_KEYS) return;
    for (const uint32_t key : cache.keys) cache.queues[key] = {};
    cache.keys.clear();
    cache.arena.clear();
}

std::vector<int32_t> recorded_positions(const PhraseCache& cache, uint32_t surface) {
    std::vector<int32_t> out;
    if (surface >= cache.queues.size()) return out;
    const PositionQueue& queue = cache.queues[surface];
    for (uint32_t i = 0; i < queue.count; ++i) out.push_back(at(cache, queue, i));
    return out;
}

}  // namespace tavrin
