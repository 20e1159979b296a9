// How a caller stops a long engine call.
//
// The long loops of the engine (tokenizing, coding, the payload search,
// decoding, training) count their units of work and call the caller's
// interrupt check every so many of them. The check returns to let the call go
// on, or throws to stop it; the exception unwinds the call like any other
// error. Calls only read the assets they were given and training publishes its
// table last, so a stopped call leaves the engine as it was.
//
// Contract of a check: it runs about once a millisecond, so it must cost next
// to nothing when it does not stop the call. An empty check never stops one:
// that is what callers without a way to be interrupted (native worker
// threads, tests) pass. The engine itself knows nothing of Python: the module
// passes a check that looks for pending signals.
//
// It lives in text/, the lowest room whose loops poll it (the tokenizer), so
// that every room above can include it without an include pointing up.
#pragma once

#include <cstdint>
#include <functional>

namespace tavrin {

using InterruptCheck = std::function<void()>;

// Counts units of work and calls the check after every `interval` of them.
// The check is borrowed: it must outlive the poller.
struct InterruptPoller {
    const InterruptCheck* check;
    uint32_t interval;
    uint32_t left = interval;
};

// Units of work between two checks for loops whose unit is a token or a byte
// of text (some tens to a few hundred nanoseconds each): well under a
// millisecond apart, and the counting costs a decrement and a branch.
inline constexpr uint32_t TOKENS_PER_CHECK = 8192;

inline InterruptPoller make_poller(const InterruptCheck& check, uint32_t interval = TOKENS_PER_CHECK) {
    return InterruptPoller{&check, interval};
}

// Counts one unit of work; every interval units, calls the check (if any).
inline void poll(InterruptPoller& poller) {
    if (--poller.left != 0) return;
    poller.left = poller.interval;
    if (*poller.check) (*poller.check)();
}

// Counts units of work done at once (a run of tokens that a match copies):
// the check then runs at least once every interval units, however they come.
inline void poll(InterruptPoller& poller, uint32_t units) {
    if (units < poller.left) {
        poller.left -= units;
        return;
    }
    poller.left = poller.interval;
    if (*poller.check) (*poller.check)();
}

}  // namespace tavrin
