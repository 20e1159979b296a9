// An adaptive frequency model over a small alphabet 0..size-1 (1 to 1024
// symbols): one count per symbol, held as running sums so that the encoder's
// "cumulative count below s" and the decoder's "which symbol owns slot" take a
// fixed amount of work with no data-dependent branch. Encoder and decoder
// build the same models and drive them with the same symbols, so both sides
// always see identical counts.
//
// Layout: a model of at most LANES symbols keeps one row of running sums,
// top[i] = counts of symbols 0..i, of which it uses the first `width` lanes:
// 4, 8, 16 or 32, the fewest that hold its symbols (the kind, case and
// separator models, coded for nearly every token, have 3 or 4 symbols). Used lanes past
// the last symbol hold the total, as if symbols of count zero padded the
// model: no slot below the total is ever assigned to them; lanes past the
// width are never read. A larger model cuts its symbols into groups of
// LANES: top[g] is the running sum over whole groups, with `width` the fewest
// lanes that hold the groups (8 for the byte model's 256 symbols), and
// groups[g] holds the running sums within group g, padded the same way.
// Finding a slot's owner is then "how many running sums are <= slot" over one
// or two rows, and counting a symbol adds one to the lanes from it on:
// fixed-length loops over at most 32 lanes that the compiler turns into a few
// vector instructions.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrin {

// Counting a symbol that brings the total to this ceiling halves every count.
// Keeping totals below 2^14 keeps the coder's products far inside 64 bits, and
// every running sum inside an int16_t lane.
inline constexpr int32_t RESCALE_CEILING = 16383;

inline constexpr int32_t LANES = 32;
inline constexpr int32_t MAX_MODEL_SYMBOLS = LANES * LANES;

// Running sums of up to LANES counts, non-decreasing; 64 bytes, one cache line.
using RunningSums = std::array<int16_t, LANES>;

struct FrequencyModel {
    alignas(64) RunningSums top{};
    std::vector<RunningSums> groups;  // models of more than LANES symbols only
    int32_t width = LANES;            // lanes of top in use: 4, 8, 16 or 32
    int32_t size = 0;
    int32_t total = 0;  // every count >= 1, so total >= size
};

// Where a model's running sums lie, which follows from its size alone: the
// lanes of top in use, and whether it has groups. A call site that always
// codes with one model of a fixed size names its layout at compile time (see
// update and find_symbol_below_total), so that no symbol it codes tests the
// width or looks for groups; ANY_LAYOUT reads them from the model.
struct ModelLayout {
    int32_t width;
    bool grouped;

    friend constexpr bool operator==(const ModelLayout&, const ModelLayout&) = default;
};

inline constexpr ModelLayout ANY_LAYOUT{0, false};

// The layout of a model of 1 to MAX_MODEL_SYMBOLS symbols: the fewest of 4,
// 8, 16 or LANES lanes that hold its symbols, or with more than LANES
// symbols, its groups.
constexpr ModelLayout layout_for(int32_t symbols) {
    const int32_t sums = symbols <= LANES ? symbols : (symbols + LANES - 1) / LANES;
    return {sums <= 4 ? 4 : sums <= 8 ? 8 : sums <= 16 ? 16 : LANES, symbols > LANES};
}

struct SymbolSlot {
    int32_t symbol;
    int32_t cumulative;  // cumulative(model, symbol)
    int32_t count;       // count(model, symbol)
};

// n symbols of count 1, 1 <= n <= MAX_MODEL_SYMBOLS.
FrequencyModel make_uniform_model(int32_t n);
// A model with these counts: 1 to MAX_MODEL_SYMBOLS of them, each >= 1, and a
// total below RESCALE_CEILING. Throws std::invalid_argument otherwise.
FrequencyModel make_model(const std::vector<int32_t>& counts);

// The functions below run for every symbol coded, so they are defined here,
// where the coder's loops can inline them.

namespace model_detail {

inline int32_t lane(const RunningSums& sums, int32_t i) { return sums[static_cast<std::size_t>(i)]; }

// The running sum below lane i: 0 for the first lane. Which lane is asked
// for depends on the data, so the lane before is read in every case (lane 31
// stands in for lane -1) and masked to zero for the first: a mask, because
// the compiler turns a conditional expression here into a branch.
inline int32_t sum_below(const RunningSums& sums, int32_t i) {
    return lane(sums, (i - 1) & (LANES - 1)) & -static_cast<int32_t>(i != 0);
}

// The loops below run over a width fixed at compile time and keep every
// operand 16 bits wide (value and from are below 2^14), so that each lane is
// one 16-bit vector element and the compiler needs no widening: a loop over
// 32 lanes becomes about 30 branch-free SSE2 instructions, one over 8 lanes a
// handful.

template <int16_t W>
int32_t lanes_at_most_of(const RunningSums& sums, int16_t v) {
#if defined(__SSE2__)
    // One bit per lane whose sum is above v, from a compare of 8 lanes at a
    // time, packed to bytes and gathered by a byte mask. The sums do not
    // decrease, so the lanes above v are the last ones, and the lanes <= v
    // are as many as the zeros below the first set bit; bit W, set here,
    // stands for "no lane is above v". On the decoder's chain from one symbol
    // to the next this is shorter than adding up per-lane compares, whose
    // horizontal sum takes a tree of shuffles.
    const __m128i value = _mm_set1_epi16(v);
    const auto* lanes = reinterpret_cast<const __m128i*>(sums.data());
    uint64_t above = uint64_t{1} << W;
    for (int i = 0; i < W / 8; i += 2) {
        const __m128i low = _mm_cmpgt_epi16(_mm_loadu_si128(lanes + i), value);
        const __m128i high = i + 1 < W / 8 ? _mm_cmpgt_epi16(_mm_loadu_si128(lanes + i + 1), value) : _mm_setzero_si128();
        above |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)))) << (8 * i);
    }
    return std::countr_zero(above);
#else
    int16_t n = 0;
    for (int16_t i = 0; i < W; ++i) n = static_cast<int16_t>(n + (sums[static_cast<std::size_t>(i)] <= v ? 1 : 0));
    return n;
#endif
}

// LANES zeros, then LANES ones: the LANES entries from LANES - f on are 1
// exactly in the lanes i >= f, for 0 <= f <= LANES.
inline constexpr std::array<int16_t, 2 * LANES> STAIR = [] {
    std::array<int16_t, 2 * LANES> stair{};
    for (std::size_t i = LANES; i < stair.size(); ++i) stair[i] = 1;
    return stair;
}();

// Adds the stair's lanes from LANES - f on: a load and an add per vector of
// lanes, where comparing each lane's index with f took several.
template <int16_t W>
void add_one_from_of(RunningSums& sums, int16_t f) {
    const int16_t* ones = STAIR.data() + (LANES - f);
    for (int16_t i = 0; i < W; ++i) {
        auto& sum = sums[static_cast<std::size_t>(i)];
        sum = static_cast<int16_t>(sum + ones[i]);
    }
}

// Four lanes are compared one at a time, in general-purpose registers. The
// decoder's state passes through this search on its way from one symbol to
// the next, and on four lanes, moving the value into a vector register and
// the count back out takes longer than the comparisons themselves.
inline int32_t lanes_at_most_of_4(const RunningSums& sums, int32_t v) {
    return int32_t{sums[0] <= v} + int32_t{sums[1] <= v} + int32_t{sums[2] <= v} + int32_t{sums[3] <= v};
}

// lanes_at_most and add_one_from below for a width fixed at compile time.
template <int32_t W>
int32_t lanes_at_most_in(const RunningSums& sums, int32_t value) {
    if constexpr (W == 4) {
        return lanes_at_most_of_4(sums, value);
    } else {
        return lanes_at_most_of<W>(sums, static_cast<int16_t>(value));
    }
}

template <int32_t W>
void add_one_from_in(RunningSums& sums, int32_t from) {
    add_one_from_of<W>(sums, static_cast<int16_t>(from));
}

// How many of the first width lanes hold a running sum <= value. Since the
// sums do not decrease, that is the first lane whose range [sum_below, sum)
// holds value; every lane does when value >= the last sum. Needs
// 0 <= value < 2^15.
inline int32_t lanes_at_most(const RunningSums& sums, int32_t width, int32_t value) {
    // Tests rather than a jump table: each call site codes with one model, so
    // its branches always go the same way, where an indirect jump shared by
    // the sites would not.
    if (width == 4) return lanes_at_most_in<4>(sums, value);
    switch (width) {
        case 8: return lanes_at_most_in<8>(sums, value);
        case 16: return lanes_at_most_in<16>(sums, value);
        default: return lanes_at_most_in<LANES>(sums, value);
    }
}

// Adds one to the running sums of lanes from..width-1, 0 <= from < width.
inline void add_one_from(RunningSums& sums, int32_t width, int32_t from) {
    if (width == 4) {
        add_one_from_in<4>(sums, from);
        return;
    }
    switch (width) {
        case 8: add_one_from_in<8>(sums, from); break;
        case 16: add_one_from_in<16>(sums, from); break;
        default: add_one_from_in<LANES>(sums, from); break;
    }
}

// The two searches and additions of a model, by its layout: read from the
// model for ANY_LAYOUT, else fixed at compile time.
template <ModelLayout L>
int32_t lanes_at_most_by(const RunningSums& top, int32_t width, int32_t value) {
    if constexpr (L == ANY_LAYOUT) {
        return lanes_at_most(top, width, value);
    } else {
        return lanes_at_most_in<L.width>(top, value);
    }
}

template <ModelLayout L>
void add_one_from_by(RunningSums& top, int32_t width, int32_t from) {
    if constexpr (L == ANY_LAYOUT) {
        add_one_from(top, width, from);
    } else {
        add_one_from_in<L.width>(top, from);
    }
}

template <ModelLayout L>
bool grouped_by(const FrequencyModel& model) {
    if constexpr (L == ANY_LAYOUT) {
        return !model.groups.empty();
    } else {
        return L.grouped;
    }
}

}  // namespace model_detail

// Sum of the counts of symbols 0..s-1.
inline int32_t cumulative(const FrequencyModel& model, int32_t s) {
    using namespace model_detail;
    if (model.groups.empty()) return sum_below(model.top, s);
    return sum_below(model.top, s / LANES) + sum_below(model.groups[static_cast<std::size_t>(s / LANES)], s % LANES);
}

// The count of symbol s.
inline int32_t count(const FrequencyModel& model, int32_t s) {
    using namespace model_detail;
    const RunningSums& row = model.groups.empty() ? model.top : model.groups[static_cast<std::size_t>(s / LANES)];
    const int32_t i = model.groups.empty() ? s : s % LANES;
    return lane(row, i) - sum_below(row, i);
}

// Halves every count of a model whose total reached RESCALE_CEILING.
void rescale(FrequencyModel& model);

// Counts one occurrence of s; halves every count (keeping it odd, so >= 1)
// when the total reaches RESCALE_CEILING. L is ANY_LAYOUT or the model's
// layout (layout_for its size).
template <ModelLayout L = ANY_LAYOUT>
inline void update(FrequencyModel& model, int32_t s) {
    using namespace model_detail;
    if (!grouped_by<L>(model)) {
        add_one_from_by<L>(model.top, model.width, s);
    } else {
        add_one_from_by<L>(model.top, model.width, s / LANES);
        add_one_from_in<LANES>(model.groups[static_cast<std::size_t>(s / LANES)], s % LANES);
    }
    model.total += 1;
    if (model.total >= RESCALE_CEILING) rescale(model);
}

[[noreturn]] void throw_slot_out_of_bounds();

// The symbol whose range [cumulative, cumulative + count) holds slot, for
// 0 <= slot < total: slot lies in a symbol's range, never in the padding
// lanes, whose running sums all equal the total. L is ANY_LAYOUT or the
// model's layout (layout_for its size).
template <ModelLayout L = ANY_LAYOUT>
[[gnu::always_inline]] inline SymbolSlot find_symbol_below_total(const FrequencyModel& model, int32_t slot) {
    using namespace model_detail;
    if (!grouped_by<L>(model)) {
        const int32_t s = lanes_at_most_by<L>(model.top, model.width, slot);
        const int32_t below = sum_below(model.top, s);
        return {s, below, lane(model.top, s) - below};
    }
    const int32_t g = lanes_at_most_by<L>(model.top, model.width, slot);
    const int32_t base = sum_below(model.top, g);
    const RunningSums& row = model.groups[static_cast<std::size_t>(g)];
    const int32_t j = lanes_at_most_in<LANES>(row, slot - base);
    const int32_t below = sum_below(row, j);
    return {g * LANES + j, base + below, lane(row, j) - below};
}

// find_symbol_below_total for any slot. Throws std::runtime_error
// "ANS find_symbol: slot out of bounds" when slot < 0 or slot >= total.
inline SymbolSlot find_symbol(const FrequencyModel& model, int32_t slot) {
    if (slot < 0 || slot >= model.total) throw_slot_out_of_bounds();
    return find_symbol_below_total(model, slot);
}

}  // namespace tavrin
