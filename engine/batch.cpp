#include "engine/batch.h"

namespace tavrin {
namespace {

using Coder = std::string (*)(const EngineAssets&, std::string_view, const InterruptCheck&);

BatchResult run_batch(const EngineAssets& assets, std::span<const std::string_view> items, unsigned threads,
                      const InterruptCheck& interrupt, Coder code) {
    BatchResult result;
    result.outputs.resize(items.size());
    result.failure = run_parallel(items.size(), threads, interrupt, [&](std::size_t i, const InterruptCheck& check) {
        result.outputs[i] = code(assets, items[i], check);
    });
    if (result.failure) result.outputs = {};
    return result;
}

}  // namespace

BatchResult compress_batch(const EngineAssets& assets, std::span<const std::string_view> texts, unsigned threads,
                           const InterruptCheck& interrupt) {
    return run_batch(assets, texts, threads, interrupt,
                     [](const EngineAssets& a, std::string_view text, const InterruptCheck& check) {
                         return compress_text(a, text, check);
                     });
}

BatchResult decompress_batch(const EngineAssets& assets, std::span<const std::string_view> streams,
                             unsigned threads, const InterruptCheck& interrupt) {
    return run_batch(assets, streams, threads, interrupt,
                     [](const EngineAssets& a, std::string_view packed, const InterruptCheck& check) {
                         return decompress_text(a, packed, check);
                     });
}

}  // namespace tavrin
