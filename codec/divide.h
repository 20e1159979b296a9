// Division of a coder state by a model's total or by a symbol's count,
// through a multiplication by a tabulated reciprocal instead of a divide
// instruction. The quotient sits on the coder's chain of dependent steps (the
// next state needs it), where a 64-bit division costs several times the
// latency of a multiplication.
//
// Exactness (Granlund and Montgomery, "Division by invariant integers using
// multiplication", theorem 4.2): for a dividend below 2^N and a divisor d with
// l = ceil(log2 d), m = floor(2^(N+l) / d) + 1 satisfies
// 2^(N+l) <= m * d <= 2^(N+l) + 2^l, so floor(x * m / 2^(N+l)) = floor(x / d)
// for every such x. Coder states stay below 2^63 (N = 63), and divisors are at
// most RESCALE_CEILING < 2^14, so m < 2^64 and the product fits in 128 bits.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "codec/frequency_model.h"

namespace tavrin {

// Model totals stay below RESCALE_CEILING (they reach it only for the moment
// before a rescale), and a count is at most its model's total.
inline constexpr uint32_t MAX_DIVISOR = RESCALE_CEILING;

__extension__ using Uint128 = unsigned __int128;

namespace divide_detail {

// N + l for divisor d.
constexpr unsigned shift_for(uint32_t d) { return 63u + static_cast<unsigned>(std::bit_width(d - 1)); }

constexpr std::array<uint64_t, MAX_DIVISOR + 1> make_reciprocals() {
    std::array<uint64_t, MAX_DIVISOR + 1> m{};  // m[0] is never used
    for (uint32_t d = 1; d <= MAX_DIVISOR; ++d) {
        m[d] = static_cast<uint64_t>((Uint128{1} << shift_for(d)) / d + 1);
    }
    return m;
}

// (x * m) >> 63 for x < 2^63, taken as the high half of (2x) * m: the
// multiplication leaves that half in a register of its own, where shifting the
// 128-bit product by 63 takes a double-width shift, three cycles on the
// coder's chain of dependent steps. 2x fits in 64 bits since x < 2^63.
inline uint64_t high_product(uint64_t x, uint64_t m) { return static_cast<uint64_t>((Uint128{x << 1} * m) >> 64); }

// 128 KB of read-only data, computed by the compiler; the divisors a text
// uses are few and recur, so their entries stay in cache.
inline constexpr std::array<uint64_t, MAX_DIVISOR + 1> RECIPROCALS = make_reciprocals();

}  // namespace divide_detail

// floor(x / d), for x < 2^63 and 1 <= d <= MAX_DIVISOR: the product's bits
// from 63 on (high_product), shifted by l = bit_width(d - 1), so that
// shift_for(d) = 63 + l in all. Both coders divide by divisors that change
// from symbol to symbol with no pattern, so nothing here branches: l is taken
// as bit_width(2 (d - 1) + 1) - 1, whose argument is never zero, so the count
// of leading zeros needs no test for zero on the baseline target. The shift
// count depends on the divisor alone, off the chain from state to state.
inline uint64_t divide(uint64_t x, uint32_t d) {
    using namespace divide_detail;
    const auto l = static_cast<unsigned>(std::bit_width(2 * (d - 1) + 1) - 1);
    return high_product(x, RECIPROCALS[d]) >> l;
}

}  // namespace tavrin
