#include "engine/engine_state.h"

#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "engine/stderr_silencer.h"
#include "router/training.h"
#include "text/read_file.h"

namespace tavrin {
namespace {

// Where training's progress lines go when the caller asked for silence.
class NullBuffer : public std::streambuf {
protected:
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
    if (corpus_or_path.find('\0') != std::string::npos) return false;
    std::error_code error;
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
    auto load = [&] {
        engine.vocab = load_vocabulary(vocab_path);
        engine.router = load_router_state(router_path);
    };
    if (quiet) {
        const StderrSilencer silencer;
        load();
    } else {
        load();
    }
    engine.loaded = true;
}

void ensure_loaded() {
    if (!engine_state().loaded) load_engine({}, {}, true);
}

std::string compress_text(std::string_view text) {
    ensure_loaded();
    const EngineState& engine = engine_state();
    return encode_text(text, engine.vocab.token_to_id, engine.router, engine.vocab.expert_count,
                       engine.vocab.expert_capacity);
}

std::string decompress_text(std::string_view packed) {
    ensure_loaded();
    const EngineState& engine = engine_state();
    return decode_text(packed, engine.vocab.id_to_token, engine.vocab.token_to_id, engine.router,
                       engine.vocab.expert_count, engine.vocab.expert_capacity);
}

void train_engine(const std::string& corpus_or_path, const std::string& output_path, bool quiet) {
    ensure_loaded();
    EngineState& engine = engine_state();
    const bool is_file = names_existing_entry(corpus_or_path);
    const std::string corpus = is_file ? read_corpus(corpus_or_path) : std::string{};
    const std::string_view text = is_file ? std::string_view(corpus) : std::string_view(corpus_or_path);

    NullBuffer discard;
    std::ostream silent(&discard);
    engine.router = train_router(text, engine.vocab.token_to_id, engine.vocab.expert_count,
                                 engine.vocab.expert_capacity, output_path, quiet ? silent : std::cout);
}

}  // namespace tavrin
