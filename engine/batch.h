// Batches: many independent texts, or streams, coded with one snapshot of the
// assets on a few native threads. Nothing here touches the interpreter: the
// caller converts the items before and the results after, and may run the
// batch with the interpreter lock released.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_state.h"

namespace tavrin {

// The failed item with the lowest index, and what coding it threw.
struct BatchFailure {
    std::size_t index = 0;
    std::exception_ptr error;
};

// Either every output, in the items' order, or the failure, or (when the
// batch was stopped) neither: a batch never hands back part of its outputs.
struct BatchResult {
    std::vector<std::string> outputs;
    std::optional<BatchFailure> failure;
    bool stopped = false;
};

// Asked by the calling thread before each item it takes; true stops the batch:
// items not yet begun on any thread are skipped. May be empty.
using BatchStopCheck = std::function<bool()>;

// compress_text, or decompress_text, of every item with assets, on up to
// `threads` threads of which the calling thread is one. The items' bytes must
// stay unchanged until the call returns.
BatchResult compress_batch(const EngineAssets& assets, std::span<const std::string_view> texts, unsigned threads,
                           const BatchStopCheck& stop_requested);
BatchResult decompress_batch(const EngineAssets& assets, std::span<const std::string_view> streams, unsigned threads,
                             const BatchStopCheck& stop_requested);

}  // namespace tavrin
