// decode_text on arbitrary bytes, with the embedded assets (plain, and primed
// from a fixed primer, as a dictionary's calls decode; each with and without
// a bound on the text) and with a tiny
// vocabulary (capacity 2, so nearly every word id is out of range): it
// returns some text or throws one of the two stream error kinds. Any other
// exception escapes and is reported; so is every sanitizer finding.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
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

// Matches of a damaged stream may reach into it: the decoder copies them from
// its text by the primer's token records, which must never be read past.
constexpr std::string_view PRIMER =
    "  * Fix build with gcc-13 (Closes: #1034567).\n -- Ann Example <ann@example.org>  Mon, 02 Jan 2023\n\n"
    "The quick brown fox jumps over the lazy dog. Gr\xC3\xBC\xC3\x9F""e!\n  * Fix build with gcc-13.\n";

void decode(std::string_view packed, const Assets& assets, const tavrin::PrimedState* primed = nullptr,
            std::size_t max_size = SIZE_MAX) {
    try {
        (void)tavrin::decode_text(packed, *assets.vocab.id_to_token, assets.vocab.token_to_id, assets.router,
                                  assets.vocab.expert_count, assets.vocab.expert_capacity, max_size, {}, primed);
    } catch (const std::invalid_argument&) {
    } catch (const std::runtime_error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const Assets embedded = load(tavrin::embedded_vocabulary);
    static const Assets tiny = load("the\ncat\nsat\non\nmat\nkindness\n");
    static const tavrin::PrimedState primed =
        tavrin::make_primed_state(std::string(PRIMER), embedded.vocab.token_to_id, embedded.router,
                                  embedded.vocab.expert_count, embedded.vocab.expert_capacity);
    const std::string_view packed(reinterpret_cast<const char*>(data), size);
    const auto count = static_cast<int32_t>(static_cast<uint32_t>(announced_tokens(packed)));
    if (count > 0 && static_cast<uint64_t>(count) > MAX_FUZZED_TOKENS) return -1;
    // Unbounded, and bounded by a size a match soon passes: a bound below
    // 16 MiB also takes the decoder's compact token records.
    const std::size_t bound = size * 8;
    decode(packed, embedded);
    decode(packed, embedded, nullptr, bound);
    decode(packed, embedded, &primed);
    decode(packed, embedded, &primed, bound);
    decode(packed, tiny);
    return 0;
}
