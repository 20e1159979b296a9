#include "engine/batch.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "engine/parallel.h"

namespace tavrin {
namespace {

using Coder = std::string (*)(const EngineAssets&, std::string_view);

BatchResult run_batch(const EngineAssets& assets, std::span<const std::string_view> items, unsigned threads,
                      const BatchStopCheck& stop_requested, Coder code) {
    BatchResult result;
    result.outputs.resize(items.size());
    std::atomic<bool> stop{false};
    // Once item k has failed, an item above k need not run: the failure
    // reported is the lowest one. Items below k still run, and may fail too.
    std::atomic<std::size_t> lowest_failed{items.size()};
    std::mutex failure_lock;
    const std::thread::id caller = std::this_thread::get_id();
    parallel_for(items.size(), threads, [&](std::size_t i) {
        if (stop_requested && std::this_thread::get_id() == caller && stop_requested()) {
            stop.store(true, std::memory_order_relaxed);
        }
        if (stop.load(std::memory_order_relaxed) || i > lowest_failed.load(std::memory_order_relaxed)) return;
        try {
            result.outputs[i] = code(assets, items[i]);
        } catch (...) {
            const std::lock_guard lock(failure_lock);
            if (!result.failure || i < result.failure->index) {
                result.failure = BatchFailure{i, std::current_exception()};
                lowest_failed.store(i, std::memory_order_relaxed);
            }
        }
    });
    result.stopped = stop.load(std::memory_order_relaxed);
    if (result.stopped) result.failure.reset();
    if (result.stopped || result.failure) result.outputs = {};
    return result;
}

}  // namespace

BatchResult compress_batch(const EngineAssets& assets, std::span<const std::string_view> texts, unsigned threads,
                           const BatchStopCheck& stop_requested) {
    return run_batch(assets, texts, threads, stop_requested,
                     [](const EngineAssets& a, std::string_view text) { return compress_text(a, text); });
}

BatchResult decompress_batch(const EngineAssets& assets, std::span<const std::string_view> streams,
                             unsigned threads, const BatchStopCheck& stop_requested) {
    return run_batch(assets, streams, threads, stop_requested,
                     [](const EngineAssets& a, std::string_view packed) { return decompress_text(a, packed); });
}

}  // namespace tavrin
