// encode_text then decode_text with a vocabulary file taken from the input:
// the text must come back byte for byte. The input's last byte picks the
// router table (embedded or all ones); its front, up to the first backslash
// that does not escape another one, is the vocabulary file (libFuzzer's
// FuzzedDataProvider::ConsumeRandomLengthString); the rest is the text. A
// vocabulary of a few entries puts words of many experts, phrases and odd
// entries (blanks, bytes beyond ASCII, capitals) into a short text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "data/embedded_assets.h"
#include "engine/stderr_silencer.h"
#include "router/router_state.h"
#include "text/vocabulary.h"

namespace {

// Vocabulary files beyond this many bytes are cut: the loader's cost grows with
// the file, and a short file shows its layout in a short text.
constexpr std::size_t MAX_VOCABULARY_BYTES = 4096;

tavrin::RouterState embedded_table() {
    return tavrin::to_router_state(tavrin::parse_router_state(tavrin::embedded_router_state), tavrin::EXPERT_COUNT,
                                   "<embedded>");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const tavrin::RouterState embedded = embedded_table();
    static const tavrin::RouterState ones = tavrin::make_router_state(tavrin::EXPERT_COUNT);
    FuzzedDataProvider input(data, size);
    const tavrin::RouterState& router = input.ConsumeBool() ? ones : embedded;
    const std::string source = input.ConsumeRandomLengthString(MAX_VOCABULARY_BYTES);
    const std::string text = input.ConsumeRemainingBytesAsString();
    tavrin::Vocabulary v;
    {
        const tavrin::StderrSilencer silencer;
        v = tavrin::build_vocabulary(source);
    }
    const std::string packed = tavrin::encode_text(text, v.token_to_id, router, v.expert_count, v.expert_capacity);
    const std::string back =
        tavrin::decode_text(packed, *v.id_to_token, v.token_to_id, router, v.expert_count, v.expert_capacity);
    if (back != text) {
        std::fprintf(stderr, "round trip changed the text: %zu bytes in, %zu bytes out, vocabulary of %zu bytes\n",
                     text.size(), back.size(), source.size());
        std::abort();
    }
    return 0;
}
