// Working memory that a codec call keeps per thread and hands to the next call
// on the same thread, so that coding short texts one after another allocates
// almost nothing. It is memory only: a call resets every part before it uses
// it, so nothing one call leaves behind is read by the next.
#pragma once

#include <cstddef>
#include <memory>

namespace tavrin {

// A scratch record has a `bool in_use` and, found by argument-dependent
// lookup, `bool holds_much(const Scratch&)`: whether it keeps more memory than
// a thread should hold between calls.
template <class Scratch>
struct ScratchLease {
    Scratch* scratch;
    std::unique_ptr<Scratch> own;

    // kept is the thread's scratch. A call made while another is under way on
    // the same thread (from a signal handler that the interrupt check runs)
    // gets scratch of its own.
    explicit ScratchLease(Scratch& kept) {
        if (kept.in_use) {
            own = std::make_unique<Scratch>();
            scratch = own.get();
        } else {
            scratch = &kept;
        }
        scratch->in_use = true;
    }
    // A thread that once coded a long text does not hold its memory for good.
    ~ScratchLease() {
        if (holds_much(*scratch)) {
            *scratch = Scratch{};
        } else {
            scratch->in_use = false;
        }
    }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
};

// Token lists longer than this are not kept for the next call.
inline constexpr std::size_t KEPT_TOKENS = std::size_t{1} << 16;

}  // namespace tavrin
