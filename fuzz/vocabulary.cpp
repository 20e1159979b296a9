// build_vocabulary on arbitrary file contents. The layout must hold whatever
// the lines are: 32 * capacity ids, a capacity that fits the entries, and
// every text mapped to the highest id whose entry is that text through the
// one table that holds it, and every entry reported by the index of lengths
// by first three bytes.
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
    const tavrin::EntryTexts& entries = *vocab.id_to_token;
    if (vocab.token_to_id.texts != vocab.id_to_token) std::abort();
    const std::size_t count = tavrin::entry_count(entries);
    if (count != tavrin::EXPERT_COUNT * capacity) std::abort();
    if (vocab.token_to_id.ids.size() > count) std::abort();
    // Each entry text lies in exactly one table: short_texts when it packs.
    for (const auto& [packed, known] : vocab.token_to_id.short_texts) {
        if (known.id < 0) continue;
        if (static_cast<std::size_t>(known.id) >= count) std::abort();
        if (tavrin::packed_key(tavrin::entry_text(entries, static_cast<std::size_t>(known.id))) != packed) std::abort();
    }
    for (std::size_t entry = 0; entry < count; ++entry) {
        const std::string_view text = tavrin::entry_text(entries, entry);
        if (text.empty()) std::abort();
        const int32_t id = tavrin::find_id(vocab.token_to_id, text);
        // A repeated text maps to its highest id.
        if (id < 0 || static_cast<std::size_t>(id) < entry || static_cast<std::size_t>(id) >= count) std::abort();
        if (tavrin::entry_text(entries, static_cast<std::size_t>(id)) != text) std::abort();
        // The length index must report every entry it covers.
        if (text.size() >= 3 && text.size() <= tavrin::MAX_INDEXED_LENGTH &&
            (tavrin::entry_lengths(vocab.token_to_id, text) >> text.size() & 1) == 0) {
            std::abort();
        }
    }
    for (const int32_t id : vocab.token_to_id.ids) {
        if (id < 0 || static_cast<std::size_t>(id) >= count) std::abort();
        if (tavrin::packed_key(tavrin::entry_text(entries, static_cast<std::size_t>(id)))) std::abort();
        if (tavrin::find_id(vocab.token_to_id, tavrin::entry_text(entries, static_cast<std::size_t>(id))) != id) {
            std::abort();
        }
    }
    return 0;
}
