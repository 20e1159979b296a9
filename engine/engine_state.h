// The one process-wide engine state and the operations the module binds.
// Every call runs under the interpreter lock, which alone serialises access.
#pragma once

#include <string>
#include <string_view>

#include "router/router_state.h"
#include "text/vocabulary.h"

namespace tavrin {

struct EngineState {
    bool loaded = false;
    Vocabulary vocab;
    RouterState router;
};

// The state itself: empty and not loaded until the first load.
EngineState& engine_state();

// Loads the vocabulary, installs it, then loads and installs the router
// table; sets loaded last. An empty path means the embedded asset. With quiet,
// the loaders' messages on std::cerr are dropped.
void load_engine(const std::string& vocab_path, const std::string& router_path, bool quiet);

// Loads the embedded assets, silently, unless the engine is loaded.
void ensure_loaded();

std::string compress_text(std::string_view text);
std::string decompress_text(std::string_view packed);

// Trains the router on the file that corpus_or_path names, or on the string
// itself when no such file exists; saves the table to output_path and puts it
// in use. With quiet, nothing is printed.
void train_engine(const std::string& corpus_or_path, const std::string& output_path, bool quiet);

}  // namespace tavrin
