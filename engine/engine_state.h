// The one process-wide engine state and the operations the module binds.
//
// The assets in use (vocabulary and router table) are held as one immutable
// snapshot behind an atomic shared pointer. A call takes the snapshot at its
// start and keeps it to its end, so native threads working outside the
// interpreter lock read assets that never change under them, while init and
// train (which run under the lock) publish new snapshots for later calls.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "codec/primed_state.h"
#include "router/router_state.h"
#include "text/interrupt.h"
#include "text/vocabulary.h"

namespace tavrin {

// The assets one call works with. Never modified once published; the parts
// are shared between snapshots, so publishing a new router table does not
// copy the vocabulary.
struct EngineAssets {
    std::shared_ptr<const Vocabulary> vocab;
    std::shared_ptr<const RouterState> router;
    uint64_t id = 0;  // compute_asset_id of the two (engine/asset_id.h)
};

struct EngineState {
    // Null until the first load.
    std::atomic<std::shared_ptr<const EngineAssets>> assets;
};

// The state itself: empty and not loaded until the first load.
EngineState& engine_state();

// Loads the vocabulary and publishes it (with the table in use, if any), then
// loads the router table and publishes both. An empty path means the embedded
// asset. With quiet, the loaders' messages on std::cerr are dropped. When the
// table fails to load, the new vocabulary stays in use with the old table.
void load_engine(const std::string& vocab_path, const std::string& router_path, bool quiet);

// Builds the embedded vocabulary, which the first use of the embedded assets
// (and the first dictionary loaded) would build otherwise; it is built once
// per process. Any thread may call it, without the interpreter lock: the
// command line does, on a thread of its own, while the interpreter imports.
void prepare_embedded_vocabulary();

// The assets in use, loading the embedded ones silently first if nothing is
// loaded yet. The first load must happen under the interpreter lock (it may
// write to std::cerr's buffer); after it, any thread may call this.
std::shared_ptr<const EngineAssets> current_assets();

// Each polls interrupt through its long loops (text/interrupt.h); an
// interrupted call changes nothing.
std::string compress_text(std::string_view text, const InterruptCheck& interrupt = {});
std::string decompress_text(std::string_view packed, const InterruptCheck& interrupt = {});

// With the given snapshot: what native threads call. With primed (made with
// the same snapshot by make_primed_state), coding starts from the state its
// primer left, and a stream made so decodes only with it. A text that would
// pass max_size throws TextPastLimit (codec/decoder.h) before it does.
std::string compress_text(const EngineAssets& assets, std::string_view text, const InterruptCheck& interrupt = {},
                          const PrimedState* primed = nullptr);
std::string decompress_text(const EngineAssets& assets, std::string_view packed,
                            const InterruptCheck& interrupt = {}, const PrimedState* primed = nullptr,
                            std::size_t max_size = SIZE_MAX);

// The state that coding primer with the snapshot leaves (codec/primed_state.h):
// immutable, for any number of calls on any threads at once.
PrimedState make_primed_state(const EngineAssets& assets, std::string primer, const InterruptCheck& interrupt = {});

// Trains the router on the file that corpus_or_path names, or on the string
// itself when no such file exists; saves the table to output_path and puts it
// in use. With quiet, nothing is printed.
void train_engine(const std::string& corpus_or_path, const std::string& output_path, bool quiet,
                  const InterruptCheck& interrupt = {});

}  // namespace tavrin
