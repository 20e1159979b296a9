// The two assets carried inside the module, compiled in from this folder by
// tools/embed_asset.py. They stand in for a vocabulary file or a router state
// file that cannot be opened.
#pragma once

#include <string_view>

namespace tavrin {

// data/vocabulary.txt: one lower-case entry per line, commonest first.
extern const std::string_view embedded_vocabulary;

// data/router_state.json: the 32 x 32 x 32 router table, ", " between elements.
extern const std::string_view embedded_router_state;

}  // namespace tavrin
