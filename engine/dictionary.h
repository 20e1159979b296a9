// A dictionary: a vocabulary, a router table and a primer learnt from a
// user's own texts, kept in a .tvd file (codec/dictionary_format.h) as what
// it changes in the embedded assets. A loaded dictionary is immutable and
// independent of the engine's assets in use: init and train change nothing
// in it, and any number of threads may code with it at once.
//
// The file spells the vocabulary as differences from the embedded one: the
// built-in phrases, the common words and the affixes first (as every
// vocabulary has them), then the head items (new entries and embedded entries
// moved up) in id order, then every other embedded entry in embedded order,
// less the dropped ones. Any vocabulary that a vocabulary file can give has
// exactly one such spelling with the longest implied tail, which is the one
// the writer chooses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_state.h"
#include "text/interrupt.h"

namespace tavrin {

struct PrimedState;  // codec/primed_state.h

struct Dictionary {
    // The dictionary's vocabulary and router table; assets->id is their
    // asset identifier (engine/asset_id.h), not the dictionary's.
    std::shared_ptr<const EngineAssets> assets;
    std::size_t entries = 0;  // in the vocabulary, before padding
    uint64_t id = 0;    // compute_dictionary_id of the three
    std::string bytes;  // the file, exactly as loaded or written
    // The state after coding the primer with the dictionary's assets, from
    // which every call with the dictionary starts; worked out once at load.
    std::shared_ptr<const PrimedState> primed;
    // The primer's bytes, which primed holds (at a fixed address, so that a
    // copy of the record borrows them as well as the original).
    std::string_view primer;
    // What training measured: the fraction by which the dictionary made the
    // samples it held back smaller than coding without it. Not in the file:
    // a dictionary loaded from bytes has none.
    std::optional<double> gain;
};

// The embedded vocabulary and router table, built once per process without
// a word on std::cerr: what every dictionary's differences apply to. Any
// thread may call it.
std::shared_ptr<const EngineAssets> embedded_assets();

// A text coded with the dictionary: a bare stream (the layout of any other)
// whose coding starts from the dictionary's primed state. It decodes only
// with the same dictionary; nothing in it says which.
std::string compress_with_dictionary(const Dictionary& dictionary, std::string_view text,
                                     const InterruptCheck& interrupt = {});

// The text of such a stream. Throws std::invalid_argument "the text exceeds
// max_length N" as soon as it would pass max_size (N), and as decode_text
// does for a damaged stream.
std::string decompress_with_dictionary(const Dictionary& dictionary, std::string_view packed,
                                       std::size_t max_size = SIZE_MAX, const InterruptCheck& interrupt = {});

// Loads and checks a dictionary file. Throws std::invalid_argument
// ("tavrin dictionary: ...") for anything malformed or damaged, and for a
// file made against other embedded assets. What it costs is bounded by the
// format's limits (codec/dictionary_format.h): time and memory grow with the
// primer's bytes and the vocabulary's entries, and a file beyond a limit is
// refused before anything is decoded. Polls interrupt throughout.
Dictionary load_dictionary(std::string bytes, const InterruptCheck& interrupt = {});

// The size of the new entries' text in the file of these vocabulary entries:
// those that are no embedded entry, joined by line feeds.
std::size_t new_entries_size(std::span<const std::string_view> entries);

// The bytes of the dictionary of these vocabulary entries (in id order,
// without padding; they must pass vocabulary_order_problem), router counts
// (32^3 in [p2][p1][e] order; none means all ones) and primer. Equal
// arguments give equal bytes. Throws std::invalid_argument
// ("tavrin dictionary: ...") for arguments no file can hold. Polls interrupt
// while it packs the texts.
std::string make_dictionary_bytes(std::span<const std::string_view> entries,
                                  const std::optional<std::vector<int32_t>>& router_counts, std::string_view primer,
                                  const InterruptCheck& interrupt = {});

}  // namespace tavrin
