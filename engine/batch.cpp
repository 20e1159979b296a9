/*
 * Codes many items by handing one coder per direction to run_batch, which spreads the items over
 * threads with run_parallel and gathers the outputs by index. The four public functions differ
 * only in the coder they pass: plain assets or a dictionary, compressing or decompressing. The
 * coders hold references to the caller's assets or dictionary, which must stay in place until the
 * batch returns.
 */
#include "engine/batch.h"

#include <stdexcept>
#include <string>

#include "codec/decoder.h"

namespace tavrin {
namespace {

// code(item, check) gives an item's output.
template <typename Coder>
BatchResult run_batch(std::span<const std::string_view> items, unsigned threads, const InterruptCheck& interrupt,
                      const Coder& code) {
    BatchResult result;
    // Sized before any thread starts: each item then assigns its own slot, so the threads need no
    // lock and the vector is never reallocated under them.
    result.outputs.resize(items.size());
    result.failure = run_parallel(items.size(), threads, interrupt, [&](std::size_t i, const InterruptCheck& check) {
        result.outputs[i] = code(items[i], check);
    });
    // Items that were coded before the failure are dropped too, which also frees their memory.
    if (result.failure) result.outputs = {};
    return result;
}

}  // namespace

BatchResult compress_batch(const EngineAssets& assets, std::span<const std::string_view> texts, unsigned threads,
                           const InterruptCheck& interrupt) {
    return run_batch(texts, threads, interrupt, [&](std::string_view text, const InterruptCheck& check) {
        return compress_text(assets, text, check);
    });
}

BatchResult decompress_batch(const EngineAssets& assets, std::span<const std::string_view> streams,
                             std::size_t max_size, unsigned threads, const InterruptCheck& interrupt) {
    return run_batch(streams, threads, interrupt, [&](std::string_view packed, const InterruptCheck& check) {
        try {
            // The null argument is the primed state: these streams are decoded without a primer.
            return decompress_text(assets, packed, check, nullptr, max_size);
        } catch (const TextPastLimit&) {
            // The bound is the caller's, not a size the stream gave: said as
            // decompress_with_dictionary says it.
            throw std::invalid_argument("the text exceeds max_length " + std::to_string(max_size));
        }
    });
}

BatchResult compress_batch(const Dictionary& dictionary, std::span<const std::string_view> texts, unsigned threads,
                           const InterruptCheck& interrupt) {
    return run_batch(texts, threads, interrupt, [&](std::string_view text, const InterruptCheck& check) {
        return compress_with_dictionary(dictionary, text, check);
    });
}

BatchResult decompress_batch(const Dictionary& dictionary, std::span<const std::string_view> streams,
                             std::size_t max_size, unsigned threads, const InterruptCheck& interrupt) {
    return run_batch(streams, threads, interrupt, [&](std::string_view packed, const InterruptCheck& check) {
        // No catch is needed here, as decompress_with_dictionary turns TextPastLimit into the
        // caller's error itself.
        return decompress_with_dictionary(dictionary, packed, max_size, check);
    });
}

}  // namespace tavrin
