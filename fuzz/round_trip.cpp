// encode_text then decode_text with the embedded assets on arbitrary bytes:
// the text must come back byte for byte.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const Assets assets = load();
    const tavrin::Vocabulary& v = assets.vocab;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string packed = tavrin::encode_text(text, v.token_to_id, assets.router, v.expert_count,
                                                   v.expert_capacity);
    const std::string back = tavrin::decode_text(packed, *v.id_to_token, v.token_to_id, assets.router,
                                                 v.expert_count, v.expert_capacity);
    if (back != text) {
        std::fprintf(stderr, "round trip changed the text: %zu bytes in, %zu bytes out\n", text.size(), back.size());
        std::abort();
    }
    return 0;
}
