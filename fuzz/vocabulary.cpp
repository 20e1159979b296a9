// build_vocabulary on arbitrary file contents. The layout must hold whatever
// the lines are: 32 * capacity ids, a capacity that fits the entries, and
// every text mapped to an id whose entry is that text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/stderr_silencer.h"
#include "text/vocabulary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    tavrin::Vocabulary vocab;
    {
        const tavrin::StderrSilencer silencer;
        vocab = tavrin::build_vocabulary(source);
    }
    const auto capacity = static_cast<std::size_t>(vocab.expert_capacity);
    if (vocab.expert_count != tavrin::EXPERT_COUNT || capacity < 2) std::abort();  // 57 built-in entries at least
    if (vocab.id_to_token.size() != tavrin::EXPERT_COUNT * capacity) std::abort();
    if (vocab.token_to_id.ids.size() > vocab.id_to_token.size()) std::abort();
    for (const auto& text : vocab.id_to_token) {
        if (text.empty()) std::abort();
        const int32_t id = tavrin::find_id(vocab.token_to_id, text);
        if (id < 0 || static_cast<std::size_t>(id) >= vocab.id_to_token.size()) std::abort();
        if (vocab.id_to_token[static_cast<std::size_t>(id)] != text) std::abort();
    }
    for (const auto& [text, id] : vocab.token_to_id.ids) {
        if (id < 0 || vocab.id_to_token[static_cast<std::size_t>(id)] != text) std::abort();
    }
    return 0;
}
