// The asset identifier: a 64-bit fingerprint of what decides how text is
// coded (the vocabulary's entries and expert layout, the router table's
// counts). A tavrin file records the identifier of the assets that made it,
// and a reader refuses the file under other assets.
#pragma once

#include <cstdint>
#include <string_view>

#include "router/router_state.h"
#include "text/vocabulary.h"

namespace tavrin {

// CRC-64/XZ (polynomial 0x42F0E1EBA9EA3693, reflected, initial value and
// final xor all ones) of this serialisation, every integer little-endian:
//   u32 expert_count, u32 expert_capacity, u32 entry count N,
//   N times (u32 byte length, the entry's bytes) in id order, padding included,
//   u32 router experts E, E^3 times i32 count in index order [p2][p1][e].
uint64_t compute_asset_id(const Vocabulary& vocab, const RouterState& router);

// The dictionary identifier: a fingerprint of everything that decides how a
// dictionary codes, whatever bytes its file spells it with. CRC-64/XZ of the
// serialisation above followed by u64 primer size and the primer's bytes.
uint64_t compute_dictionary_id(const Vocabulary& vocab, const RouterState& router, std::string_view primer);

}  // namespace tavrin
