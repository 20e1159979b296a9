// Batches: many independent texts, or streams, coded with one snapshot of the
// assets on a few native threads. Nothing here touches the interpreter: the
// caller converts the items before and the results after, and may run the
// batch with the interpreter lock released.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dictionary.h"
#include "engine/engine_state.h"
#include "text/interrupt.h"
#include "engine/parallel.h"

namespace tavrin {

// Either every output, in the items' order, or the lowest-numbered failure: a
// batch never hands back part of its outputs.
struct BatchResult {
    std::vector<std::string> outputs;
    std::optional<ItemFailure> failure;
};

// compress_text, or decompress_text, of every item with assets, on up to
// `threads` threads of which the calling thread is one (engine/parallel.h:
// interrupt is the caller's check, and what it throws stops the batch and is
// rethrown). The items' bytes must stay in place until the call returns.
// max_size bounds each text: an item whose text would pass it fails with
// std::invalid_argument "the text exceeds max_length N" before it does.
BatchResult compress_batch(const EngineAssets& assets, std::span<const std::string_view> texts, unsigned threads,
                           const InterruptCheck& interrupt);
BatchResult decompress_batch(const EngineAssets& assets, std::span<const std::string_view> streams,
                             std::size_t max_size, unsigned threads, const InterruptCheck& interrupt);

// The same with a dictionary (compress_with_dictionary and
// decompress_with_dictionary, engine/dictionary.h, of every item).
BatchResult compress_batch(const Dictionary& dictionary, std::span<const std::string_view> texts, unsigned threads,
                           const InterruptCheck& interrupt);
BatchResult decompress_batch(const Dictionary& dictionary, std::span<const std::string_view> streams,
                             std::size_t max_size, unsigned threads, const InterruptCheck& interrupt);

}  // namespace tavrin
