// encode_text then decode_text with the embedded assets on arbitrary bytes,
// plain and primed (from a fixed primer, as a dictionary's calls start): the
// text must come back byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "data/embedded_assets.h"
#include "engine/stderr_silencer.h"
#include "router/router_state.h"
#include "text/vocabulary.h"

namespace {

struct Assets {
    tavrin::Vocabulary vocab;
    tavrin::RouterState router;
};

Assets load() {
    const tavrin::StderrSilencer silencer;
    return {tavrin::build_vocabulary(tavrin::embedded_vocabulary),
            tavrin::to_router_state(tavrin::parse_router_state(tavrin::embedded_router_state), tavrin::EXPERT_COUNT,
                                    "<embedded>")};
}

// Words, punctuation runs, repeated lines and multi-byte characters, so that
// inputs like the seeds find matches that reach into it.
constexpr std::string_view PRIMER =
    "  * Fix build with gcc-13 (Closes: #1034567).\n  * Update Standards-Version to 4.6.2.\n"
    " -- Ann Example <ann@example.org>  Mon, 02 Jan 2023 10:00:00 +0100\n\n"
    "The quick brown fox jumps over the lazy dog. Gr\xC3\xBC\xC3\x9F""e, \xE4\xB8\x96\xE7\x95\x8C!\n"
    "  * Fix build with gcc-13 (Closes: #1034567).\n\tIt was the best of times, it was the worst of times.\n";

void check(std::string_view text, const Assets& assets, const tavrin::PrimedState* primed) {
    const tavrin::Vocabulary& v = assets.vocab;
    const std::string packed = tavrin::encode_text(text, v.token_to_id, assets.router, v.expert_count,
                                                   v.expert_capacity, {}, primed);
    const std::string back = tavrin::decode_text(packed, *v.id_to_token, v.token_to_id, assets.router,
                                                 v.expert_count, v.expert_capacity, SIZE_MAX, {}, primed);
    if (back != text) {
        std::fprintf(stderr, "%s round trip changed the text: %zu bytes in, %zu bytes out\n",
                     primed == nullptr ? "plain" : "primed", text.size(), back.size());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const Assets assets = load();
    static const tavrin::PrimedState primed =
        tavrin::make_primed_state(std::string(PRIMER), assets.vocab.token_to_id, assets.router,
                                  assets.vocab.expert_count, assets.vocab.expert_capacity);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check(text, assets, nullptr);
    check(text, assets, &primed);
    return 0;
}
