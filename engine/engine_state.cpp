/*
 * Loads, swaps and uses the vocabulary and router table that coding runs on. Loading and training
 * each build a fresh EngineAssets, compute its id from both parts and store it in the static state
 * as their last step; coding takes one such snapshot and passes its parts to the codec. The
 * overloads without a snapshot go through current_assets, which loads the embedded assets on first
 * use.
 */
#include "engine/engine_state.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "engine/asset_id.h"
#include "engine/stderr_silencer.h"
#include "router/training.h"
#include "text/read_file.h"

namespace tavrin {
namespace {

// Where training's progress lines go when the caller asked for silence.
class NullBuffer : public std::streambuf {
protected:
    // The buffer has no put area, so each character written arrives here. Returning anything but
    // eof counts as success and keeps the stream from going bad.
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

std::string read_corpus(const std::string& path) {
    std::optional<std::string> corpus = read_whole_file(path);
    if (!corpus) throw std::runtime_error("Cannot open corpus file: " + path);
    return std::move(*corpus);
}

// The existence test follows links. A string with a NUL byte, or one too long
// to be a path, names no file: it is a corpus text. Any other failure of the
// test throws std::filesystem::filesystem_error.
bool names_existing_entry(const std::string& corpus_or_path) {
    // Tested before the path is built: the system would stop at the NUL, so "a\0b" would be looked
    // up as "a".
    if (corpus_or_path.find('\0') != std::string::npos) return false;
    std::error_code error;
    // A missing file is no error here: exists returns false and leaves error clear, so the text
    // falls through to the last return.
    const bool exists = std::filesystem::exists(std::filesystem::path(corpus_or_path), error);
    if (error == std::errc::filename_too_long) return false;
    if (error) throw std::filesystem::filesystem_error("exists", std::filesystem::path(corpus_or_path), error);
    return exists;
}

}  // namespace

EngineState& engine_state() {
    static EngineState state;
    return state;
}

void load_engine(const std::string& vocab_path, const std::string& router_path, bool quiet) {
    EngineState& engine = engine_state();
    // A lambda, so that the same steps run with or without the silencer in scope.
    auto load = [&] {
        const std::shared_ptr<const EngineAssets> previous = engine.assets.load();
        EngineAssets next;
        next.vocab = load_vocabulary(vocab_path);
        // The new vocabulary is paired with the old table and gets an id of its own, so what is
        // published stays consistent if load_router_state throws below.
        if (previous) next.router = previous->router;
        // Until a table is loaded, the first snapshot has none (see below).
        if (next.router) {
            next.id = compute_asset_id(*next.vocab, *next.router);
            // Copies next, which is still needed for the second snapshot.
            engine.assets.store(std::make_shared<const EngineAssets>(next));
        }
        next.router = std::make_shared<const RouterState>(load_router_state(router_path));
        // The id covers both parts, so the one computed with the old table no longer holds.
        next.id = compute_asset_id(*next.vocab, *next.router);
        engine.assets.store(std::make_shared<const EngineAssets>(std::move(next)));
    };
    if (quiet) {
        const StderrSilencer silencer;
        load();
    } else {
        load();
    }
}

void prepare_embedded_vocabulary() { embedded_vocabulary_built(); }

std::shared_ptr<const EngineAssets> current_assets() {
    std::shared_ptr<const EngineAssets> assets = engine_state().assets.load();
    // load_engine either stores a snapshot or throws, so the load after it does not return null.
    if (assets) return assets;
    load_engine({}, {}, true);
    return engine_state().assets.load();
}

std::string compress_text(const EngineAssets& assets, std::string_view text, const InterruptCheck& interrupt,
                          const PrimedState* primed) {
    const Vocabulary& vocab = *assets.vocab;
    return encode_text(text, vocab.token_to_id, *assets.router, vocab.expert_count, vocab.expert_capacity,
                       interrupt, primed);
}

std::string decompress_text(const EngineAssets& assets, std::string_view packed, const InterruptCheck& interrupt,
                            const PrimedState* primed, std::size_t max_size) {
    const Vocabulary& vocab = *assets.vocab;
    return decode_text(packed, *vocab.id_to_token, vocab.token_to_id, *assets.router, vocab.expert_count,
                       vocab.expert_capacity, max_size, interrupt, primed);
}

PrimedState make_primed_state(const EngineAssets& assets, std::string primer, const InterruptCheck& interrupt) {
    const Vocabulary& vocab = *assets.vocab;
    return make_primed_state(std::move(primer), vocab.token_to_id, *assets.router, vocab.expert_count,
                             vocab.expert_capacity, interrupt);
}

std::string compress_text(std::string_view text, const InterruptCheck& interrupt) {
    // The temporary shared pointer lives until the full expression ends, so the snapshot outlasts
    // the call even if another is published meanwhile.
    return compress_text(*current_assets(), text, interrupt);
}

std::string decompress_text(std::string_view packed, const InterruptCheck& interrupt) {
    return decompress_text(*current_assets(), packed, interrupt);
}

void train_engine(const std::string& corpus_or_path, const std::string& output_path, bool quiet,
                  const InterruptCheck& interrupt) {
    const std::shared_ptr<const EngineAssets> assets = current_assets();
    const Vocabulary& vocab = *assets->vocab;
    const bool is_file = names_existing_entry(corpus_or_path);
    const std::string corpus = is_file ? read_corpus(corpus_or_path) : std::string{};
    // A view of corpus or of the caller's string: a corpus passed as text is not copied, and
    // corpus must stay alive until training is done.
    const std::string_view text = is_file ? std::string_view(corpus) : std::string_view(corpus_or_path);

    NullBuffer discard;
    std::ostream silent(&discard);
    // Copies two pointers and the id; the vocabulary stays shared and only the table is replaced.
    // If train_router throws or is interrupted, nothing is stored and the assets in use remain.
    EngineAssets next = *assets;
    next.router = std::make_shared<const RouterState>(train_router(
        text, vocab.token_to_id, vocab.expert_count, vocab.expert_capacity, output_path, quiet ? silent : std::cout,
        interrupt));
    next.id = compute_asset_id(*next.vocab, *next.router);
    engine_state().assets.store(std::make_shared<const EngineAssets>(std::move(next)));
}

}  // namespace tavrin
