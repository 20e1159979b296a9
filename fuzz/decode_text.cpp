// decode_text on arbitrary bytes, with the embedded assets and with a tiny
// vocabulary (capacity 2, so nearly every word id is out of range): it
// returns some text or throws one of the two stream error kinds. Any other
// exception escapes and is reported; so is every sanitizer finding.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "codec/decoder.h"
#include "data/embedded_assets.h"
#include "engine/stderr_silencer.h"
#include "router/router_state.h"
#include "text/vocabulary.h"

namespace {

struct Assets {
    tavrin::Vocabulary vocab;
    tavrin::RouterState router;
};

Assets load(std::string_view vocabulary_text) {
    const tavrin::StderrSilencer silencer;
    return {tavrin::build_vocabulary(vocabulary_text),
            tavrin::to_router_state(tavrin::parse_router_state(tavrin::embedded_router_state), tavrin::EXPERT_COUNT,
                                    "<embedded>")};
}

// A stream may announce up to two billion tokens and rebuild them all from a
// few bytes (the format allows it; memory grows with the text produced). Such
// streams are skipped so that the fuzzer spends its time elsewhere instead of
// hitting its memory limit; negative counts still reach the decoder's check.
constexpr uint64_t MAX_FUZZED_TOKENS = 1024;

uint64_t announced_tokens(std::string_view in) {
    uint64_t value = 0;
    for (unsigned shift = 0; !in.empty() && shift < 64; shift += 7) {
        const auto byte = static_cast<unsigned char>(in.front());
        in.remove_prefix(1);
        value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) break;
    }
    return value;
}

void decode(std::string_view packed, const Assets& assets) {
    try {
        (void)tavrin::decode_text(packed, *assets.vocab.id_to_token, assets.vocab.token_to_id, assets.router,
                                  assets.vocab.expert_count, assets.vocab.expert_capacity);
    } catch (const std::invalid_argument&) {
    } catch (const std::runtime_error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const Assets embedded = load(tavrin::embedded_vocabulary);
    static const Assets tiny = load("the\ncat\nsat\non\nmat\nkindness\n");
    const std::string_view packed(reinterpret_cast<const char*>(data), size);
    const auto count = static_cast<int32_t>(static_cast<uint32_t>(announced_tokens(packed)));
    if (count > 0 && static_cast<uint64_t>(count) > MAX_FUZZED_TOKENS) return -1;
    decode(packed, embedded);
    decode(packed, tiny);
    return 0;
}
