// A primed state: where the coding state stands after a primer text's tokens
// have been coded with given assets (vocabulary and router table). A call
// that starts from it codes its text as if the primer's tokens had come
// first, so that a text like the primer packs into fewer bytes; its stream
// has the layout of any other, and decodes only from the same primed state.
//
// What carries over from the primer: the stream models as they stand after
// it; the router table with the primer's updates, which becomes the call's
// base table, and the router's context (p2, p1); and the phrase cache, whose
// searches see the primer's positions after the call's own (codec/
// phrase_cache.h), with the primer's numbering of surfaces and separators,
// which a call maps its own onto. The decoder copies a match that reaches
// into the primer from the primer's text, token by token as recorded here.
//
// Made once (make_primed_state, codec/encoder.h), it is never changed: any
// number of calls on any threads read it at once. A call copies only the
// models (about 1 KB) and reads the rest in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/packed_stream.h"
#include "codec/phrase_cache.h"
#include "router/router_state.h"
#include "text/tokenizer.h"

namespace tavrin {

struct PrimedState {
    int32_t expert_count = 0;  // of the assets it was made with; a call with others is refused
    StreamModels models;
    RouterState router;  // the table after the primer's updates
    int32_t p2 = 0;
    int32_t p1 = 0;

    // The primer's bytes, at a fixed address: the numbers below borrow them,
    // and so does the decoder's copying.
    std::unique_ptr<const std::string> text = std::make_unique<const std::string>();

    // For the encoder: the primer's surface and separator numbers by their
    // bytes (separators other than none and one blank, which are 0 and 1 in
    // every numbering), and its phrases.
    TextNumbers surfaces;
    TextNumbers spaces;
    PrimerPhrases phrases;

    // For the decoder: the length of the primer's leading whitespace, and per
    // token, as the decoder records its own, where the token ends in text
    // shifted up by 8 bits, with its expert in the low 8 bits.
    std::size_t prefix_size = 0;
    std::vector<uint64_t> token_records;
};

}  // namespace tavrin
