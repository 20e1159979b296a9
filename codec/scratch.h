// Working memory that codec calls keep for later calls, so that coding short
// texts one after another allocates almost nothing. It is memory only: a call
// resets every part before it uses it, so nothing one call leaves behind is
// read by the next.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>

namespace tavrin {

// Token lists longer than this are not kept for later calls.
inline constexpr std::size_t KEPT_TOKENS = std::size_t{1} << 16;

// Scratch records not in use, shared by all threads. A pool under a mutex
// rather than one record per thread: thread-local records would be destroyed
// at each thread's exit, which races with the C library reusing that thread's
// storage as ThreadSanitizer sees it, and would leave a record in every
// thread that ever coded.
template <class Scratch>
struct ScratchPool {
    std::mutex mutex;
    std::array<std::unique_ptr<Scratch>, 8> idle;  // the first `count` are set
    std::size_t count = 0;
};

// A scratch record has, found by argument-dependent lookup,
// `bool holds_much(const Scratch&)`: whether it keeps more memory than should
// outlive a call.
template <class Scratch>
struct ScratchLease {
    ScratchPool<Scratch>& pool;
    std::unique_ptr<Scratch> scratch;

    // Takes an idle record, or makes one: every call in progress, on any
    // thread (a call from a signal handler during another included), has a
    // record of its own.
    explicit ScratchLease(ScratchPool<Scratch>& from) : pool(from) {
        {
            const std::lock_guard lock(pool.mutex);
            if (pool.count > 0) scratch = std::move(pool.idle[--pool.count]);
        }
        if (!scratch) scratch = std::make_unique<Scratch>();
    }
    // A record that holds the memory of a long text, or one beyond the pool's
    // room, is freed.
    ~ScratchLease() {
        if (holds_much(*scratch)) return;
        const std::lock_guard lock(pool.mutex);
        if (pool.count < pool.idle.size()) pool.idle[pool.count++] = std::move(scratch);
    }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
};

}  // namespace tavrin
