// Runs independent pieces of work on a few native threads, for the calls that
// work outside the interpreter lock (batches, blocks of a file).
//
// Read me first:
// - The calling thread is one of the threads: a run of one item on one thread
//   starts no thread at all.
// - The caller's interrupt check runs on the calling thread only (it may take
//   the interpreter lock there): once before any thread starts, at each poll
//   of the caller's own items (their interrupt checks), before each item the
//   caller takes, and every POLL_PERIOD while the caller waits for the other
//   threads. A check that is costly (taking a lock back) limits how often it
//   does its work itself. Its exception stops the run: the items not begun are
//   skipped, the running ones stop at their next check (they see a shared
//   flag), and once every thread is done the run rethrows the caller's
//   exception.
// - A failed item stops the items above it in the same way; the items below it
//   still run, so the failure reported is the lowest-numbered one whatever the
//   threads' timing.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "text/interrupt.h"

namespace tavrin {

// Above this many threads nothing gets faster: a request for more (a typo, or
// a count meant for something else) would only cost memory, one stack each.
inline constexpr unsigned MAX_THREADS = 256;

// The thread count a caller gets by default: the machine's cores, at least 1.
inline unsigned default_thread_count() { return std::clamp(std::thread::hardware_concurrency(), 1u, MAX_THREADS); }

// How often the caller's interrupt check runs while the caller waits for the
// other threads: soon enough that Ctrl-C feels immediate.
inline constexpr std::chrono::milliseconds POLL_PERIOD{20};

// Thrown by the interrupt check a stopped run gives its items. Not a
// std::exception, so that no handler for the engine's errors takes it for one;
// it never leaves run_parallel.
struct RunStopped {};

// The failed item with the lowest index, and what it threw.
struct ItemFailure {
    std::size_t index = 0;
    std::exception_ptr error;
};

// Calls work(i, check) for every i in [0, count) on up to `threads` threads
// (at most MAX_THREADS, and no more than there are items). work passes check
// to the engine's long loops; it may throw to fail item i. Returns the
// lowest-numbered failure, if any; rethrows what `interrupt` threw.
template <typename Work>
std::optional<ItemFailure> run_parallel(std::size_t count, unsigned threads, const InterruptCheck& interrupt,
                                        const Work& work) {
    const std::size_t thread_total = std::min<std::size_t>({std::max(threads, 1u), MAX_THREADS, count});
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> lowest_failed{count};
    std::optional<ItemFailure> failure;
    std::exception_ptr interrupted;
    std::mutex lock;  // guards failure, interrupted and running
    std::condition_variable finished;
    std::size_t running = thread_total > 0 ? thread_total - 1 : 0;

    // On the calling thread: the caller's check, never again once it has
    // thrown.
    const auto poll_caller = [&] {
        if (!interrupt || interrupted) return;
        try {
            interrupt();
        } catch (...) {
            const std::lock_guard guard(lock);
            interrupted = std::current_exception();
            stop.store(true, std::memory_order_relaxed);
        }
    };
    const auto drain = [&](bool caller) {
        for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
             i = next.fetch_add(1, std::memory_order_relaxed)) {
            if (caller) poll_caller();
            const auto stopped = [&] {
                return stop.load(std::memory_order_relaxed) || i > lowest_failed.load(std::memory_order_relaxed);
            };
            if (stopped()) return;
            const InterruptCheck check = [&] {
                if (caller) poll_caller();
                if (stopped()) throw RunStopped{};
            };
            try {
                work(i, check);
            } catch (const RunStopped&) {
                return;
            } catch (...) {
                const std::lock_guard guard(lock);
                if (!failure || i < failure->index) {
                    failure = ItemFailure{i, std::current_exception()};
                    lowest_failed.store(i, std::memory_order_relaxed);
                }
            }
        }
    };

    // Every run checks at least once, before any thread starts, whichever
    // items the calling thread ends up taking.
    poll_caller();
    {
        std::vector<std::jthread> pool;
        pool.reserve(running);
        for (std::size_t t = 0; t + 1 < thread_total; ++t) {
            // Starting threads while the first ones work can take a while.
            poll_caller();
            try {
                pool.emplace_back([&] {
                    drain(false);
                    const std::lock_guard guard(lock);
                    --running;
                    finished.notify_one();
                });
            } catch (const std::system_error&) {
                // Out of threads: the ones started, and the caller, do the work.
                const std::lock_guard guard(lock);
                running -= thread_total - 1 - t;
                break;
            }
        }
        drain(true);
        std::unique_lock waiting(lock);
        while (!finished.wait_for(waiting, POLL_PERIOD, [&] { return running == 0; })) {
            waiting.unlock();
            poll_caller();
            waiting.lock();
        }
    }  // the jthreads join here, each past its last use of the run's state

    if (interrupted) std::rethrow_exception(interrupted);
    return failure;
}

// run_parallel, rethrowing the lowest-numbered failure.
template <typename Work>
void run_all(std::size_t count, unsigned threads, const InterruptCheck& interrupt, const Work& work) {
    const std::optional<ItemFailure> failure = run_parallel(count, threads, interrupt, work);
    if (failure) std::rethrow_exception(failure->error);
}

// run_parallel for work that cannot fail and need not be interrupted.
template <typename Work>
void parallel_for(std::size_t count, unsigned threads, const Work& work) {
    run_all(count, threads, {}, [&](std::size_t i, const InterruptCheck&) { work(i); });
}

}  // namespace tavrin
