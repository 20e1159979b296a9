// Runs independent pieces of work on a few native threads, for the calls that
// work outside the interpreter lock (batches, blocks of a file).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace tavrin {

// The thread count a caller gets by default: the machine's cores, at least 1.
inline unsigned default_thread_count() { return std::max(1u, std::thread::hardware_concurrency()); }

// Calls work(i) for every i in [0, count), on up to `threads` threads of which
// the calling thread is one, and returns when every call has returned. Items
// are handed out one at a time from a shared counter, so a slow item does not
// hold up the others. work must not throw: it records its own failures (an
// exception escaping a worker thread would end the process).
template <typename Work>
void parallel_for(std::size_t count, unsigned threads, const Work& work) {
    const std::size_t helpers = std::min<std::size_t>(threads, count) - (count > 0 && threads > 0 ? 1 : 0);
    std::atomic<std::size_t> next{0};
    const auto drain = [&] {
        for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
             i = next.fetch_add(1, std::memory_order_relaxed)) {
            work(i);
        }
    };
    std::vector<std::jthread> pool;
    pool.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) pool.emplace_back(drain);
    drain();
}  // the jthreads join here

}  // namespace tavrin
