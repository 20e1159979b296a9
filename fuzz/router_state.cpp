// parse_router_state on arbitrary text, then to_router_state for 32 and for 2
// experts (a 2 x 2 x 2 table is short enough for the fuzzer to build). It
// returns or throws std::out_of_range (a numeral outside int32) or
// std::invalid_argument (a wrong shape). A table it accepts must survive
// format_router_state and a second reading unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "router/router_state.h"

namespace {

void check_shape(const tavrin::RouterCounts& counts, int32_t experts) {
    try {
        const tavrin::RouterState state = tavrin::to_router_state(counts, experts, "fuzz");
        const tavrin::RouterState again =
            tavrin::to_router_state(tavrin::parse_router_state(tavrin::format_router_state(state)), experts, "again");
        if (!(again == state)) std::abort();
    } catch (const std::invalid_argument&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const tavrin::RouterCounts counts = tavrin::parse_router_state(text);
        check_shape(counts, 32);
        check_shape(counts, 2);
    } catch (const std::out_of_range&) {
    }
    return 0;
}
