/*
 * Binds the frequency model, the ANS coder and the phrase cache to Python, mostly as thin lambdas
 * that turn C++ records into tuples, dicts and bytes. Tests can drive an encoder or decoder call
 * by call, or hand encode_operations and decode_operations a whole list at once; those two build
 * their own models, so no model state carries over between calls. Tokens and PhraseCache work as a
 * pair: the first numbers the token bytes, the second searches those numbers and is tied to one
 * Tokens object from its first search on.
 */
#include <pybind11/stl.h>

#include <bit>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/ans_coder.h"
#include "codec/divide.h"
#include "codec/frequency_model.h"
#include "codec/phrase_cache.h"
#include "tests/internals/register.h"
#include "text/tokenizer.h"

namespace py = pybind11;

namespace tavrin::testing {

namespace {

// A payload and the decoder that borrows it, kept together at a fixed address.
struct OwnedDecoder {
    // The bytes the decoder reads. A std::string may keep short contents inside itself, so moving
    // this struct could leave the decoder pointing at the old place.
    std::string payload;
    AnsDecoder decoder;
};

// Tokens given as (surface, space_after) byte pairs, numbered the way the
// encoder numbers them: equal bytes, equal numbers.
struct NumberedTokens {
    // One key per token, in input order; a position in find_match is an index into this.
    std::vector<TokenKey> keys;
    // Surface bytes to their number, kept after numbering so that positions can be asked for by
    // bytes. The transparent comparator allows lookup by string_view without building a string.
    std::map<std::string, uint32_t, std::less<>> surfaces;
};

// Numbers surfaces and spaces separately, each from 0 in order of first appearance. The pairs (a,
// x), (b, x), (a, y) give the keys (0, 0), (1, 0), (0, 1). The map of spaces is dropped at the
// end, since only surfaces are looked up later.
NumberedTokens number_tokens(const std::vector<std::pair<std::string, std::string>>& pairs) {
    NumberedTokens numbered;
    std::map<std::string, uint32_t> spaces;
    for (const auto& [surface, space] : pairs) {
        // The size is read before the insertion, so a new surface gets the next free number; for a
        // known one try_emplace changes nothing and returns the number it already has.
        const uint32_t s = numbered.surfaces.try_emplace(surface, numbered.surfaces.size()).first->second;
        const uint32_t p = spaces.try_emplace(space, spaces.size()).first->second;
        numbered.keys.push_back({s, p});
    }
    return numbered;
}

// A cache with the tokens it serves, so that tests can ask for the positions
// recorded under a surface by its bytes. It is reset for them on first use.
struct TestCache {
    PhraseCache cache;
    // Not owned, and null until the first find_match. The binding's keep_alive holds the Python
    // Tokens object for as long as the cache lives.
    const NumberedTokens* tokens = nullptr;
    std::optional<std::size_t> pair_heads;  // a table of this many heads instead of the usual
};

using Models = std::map<std::string, FrequencyModel, std::less<>>;
// One recorded or decoded value: (kind, model name, value); kind is "symbol"
// or "number". The value is ignored when decoding.
using Operation = std::tuple<std::string, std::string, uint32_t>;

// Makes one model per name from its initial counts. Both operation functions start here, so equal
// arguments give the encoder and the decoder equal starting models.
Models build_models(const std::map<std::string, std::vector<int32_t>>& initial) {
    Models models;
    for (const auto& [name, freq] : initial) models.emplace(name, make_model(freq));
    return models;
}

// Returns a reference into the map, so that successive operations on one name work on the same
// model and not on a copy. An unknown name raises KeyError and adds nothing to the map.
FrequencyModel& model_named(Models& models, const std::string& name) {
    const auto it = models.find(name);
    if (it == models.end()) throw py::key_error(name);
    return it->second;
}

// Rejects other words with ValueError, so that a misspelt kind in a test is not silently coded as
// a symbol.
bool is_number(const std::string& kind) {
    if (kind == "number") return true;
    if (kind == "symbol") return false;
    throw py::value_error("operation kind must be 'symbol' or 'number': " + kind);
}

py::dict stats_dict(const FinishStats& stats) {
    py::dict d;
    d["start_state"] = stats.start_state;
    d["words"] = stats.words;
    d["dead_ends"] = stats.dead_ends;
    d["choice_points"] = stats.choice_points;
    d["backtracks"] = stats.backtracks;
    return d;
}

}  // namespace

void register_codec(py::module_& m) {
    py::class_<FrequencyModel>(m, "FrequencyModel")
        .def_property_readonly("freq",
                               [](const FrequencyModel& model) {
                                   // Read symbol by symbol through count, so the list has exactly
                                   // size entries.
                                   std::vector<int32_t> counts;
                                   for (int32_t s = 0; s < model.size; ++s) counts.push_back(count(model, s));
                                   return counts;
                               })
        .def_property_readonly("running_sums",
                               [](const FrequencyModel& model) {
                                   // Row 0 is the top level, cut to its first width entries; the
                                   // rows after it are the groups in order, each copied whole.
                                   std::vector<std::vector<int32_t>> rows{
                                       {model.top.begin(), model.top.begin() + model.width}};
                                   for (const RunningSums& g : model.groups) rows.emplace_back(g.begin(), g.end());
                                   return rows;
                               })
        .def_readonly("size", &FrequencyModel::size)
        .def_readonly("total", &FrequencyModel::total)
        .def("cumulative", [](const FrequencyModel& model, int32_t s) { return cumulative(model, s); })
        .def("update", [](FrequencyModel& model, int32_t s) { update(model, s); })
        .def("find_symbol", [](const FrequencyModel& model, int32_t slot) {
            const SymbolSlot found = find_symbol(model, slot);
            return std::tuple{found.symbol, found.cumulative, found.count};
        });
    m.def("make_uniform_model", &make_uniform_model, py::arg("n"));
    m.def("make_model", &make_model, py::arg("initial"));
    m.attr("MAX_DIVISOR") = MAX_DIVISOR;
    // The quotients of every dividend by one divisor, so that a test can
    // sweep all divisors without a call per division.
    m.def("divide_all", [](const std::vector<uint64_t>& xs, uint32_t d) {
        // Checked here so that a sweep gets a ValueError for a divisor of 0 or one above
        // MAX_DIVISOR, and divide is called only within these bounds.
        if (d < 1 || d > MAX_DIVISOR) throw py::value_error("divisor out of range");
        std::vector<uint64_t> out;
        for (const uint64_t x : xs) {
            // Dividends must stay below 2^63. One that is too large fails the whole call, and the
            // quotients found so far are not returned.
            if (x >= uint64_t{1} << 63) throw py::value_error("dividend out of range");
            out.push_back(divide(x, d));
        }
        return out;
    });
    m.attr("RESCALE_CEILING") = RESCALE_CEILING;

    py::class_<AnsEncoder>(m, "AnsEncoder")
        .def(py::init<>())
        .def("encode_symbol", [](AnsEncoder& e, FrequencyModel& model, int32_t s) { encode_symbol(e, model, s); })
        .def("encode_bits", [](AnsEncoder& e, uint32_t value, int32_t bits) { encode_bits(e, value, bits); })
        .def("encode_number", [](AnsEncoder& e, uint32_t value, FrequencyModel& model) { encode_number(e, value, model); })
        .def_property_readonly("steps",
                               [](const AnsEncoder& e) {
                                   // Each row is (kind, start, freq, total, value, bits). Start
                                   // and total are worked out for symbol steps only and value is
                                   // given for bit steps only; elsewhere they read 0. The columns
                                   // freq and bits are passed on for each kind as stored.
                                   std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t>> out;
                                   for (const CodingStep& s : e.steps)
                                       out.emplace_back(s.kind, s.kind == STEP_SYMBOL ? step_start(s) : 0, s.freq,
                                                        s.kind == STEP_SYMBOL ? step_total(s) : 0,
                                                        s.kind == STEP_BITS ? s.value : 0, s.bits);
                                   return out;
                               })
        .def("finish", [](const AnsEncoder& e) { return py::bytes(finish(e)); })
        .def(
            "finish_with_stats",
            [](const AnsEncoder& e, uint64_t max_searched_words) {
                FinishResult r = finish_with_stats(e, {}, max_searched_words);
                return py::make_tuple(py::bytes(r.payload), stats_dict(r.stats));
            },
            py::arg("max_searched_words") = MAX_SEARCHED_WORDS);

    py::class_<OwnedDecoder>(m, "AnsDecoder")
        .def(py::init([](const py::bytes& payload) {
                 // Allocated first, so that the payload has its final address before the decoder
                 // borrows it.
                 auto owned = std::make_unique<OwnedDecoder>();
                 owned->payload = payload;
                 // Made from the owned copy and not from the argument, so the decoder does not
                 // depend on how long the Python bytes object lives.
                 owned->decoder = make_decoder(owned->payload);
                 return owned;
             }),
             py::arg("payload"))
        .def_property_readonly("state", [](const OwnedDecoder& d) { return d.decoder.state; })
        .def_property_readonly("position", [](const OwnedDecoder& d) { return d.decoder.position; })
        .def("decode_symbol", [](OwnedDecoder& d, FrequencyModel& model) { return decode_symbol(d.decoder, model); })
        .def("decode_number", [](OwnedDecoder& d, FrequencyModel& model) { return decode_number(d.decoder, model); });

    m.def(
        "encode_operations",
        [](const std::map<std::string, std::vector<int32_t>>& initial, const std::vector<Operation>& operations) {
            Models models = build_models(initial);
            AnsEncoder encoder;
            for (const auto& [kind, name, value] : operations) {
                // The name is looked up before the kind is checked, so an operation with both
                // wrong raises KeyError, not ValueError.
                FrequencyModel& model = model_named(models, name);
                if (is_number(kind)) {
                    encode_number(encoder, value, model);
                } else {
                    encode_symbol(encoder, model, static_cast<int32_t>(value));
                }
            }
            FinishResult r = finish_with_stats(encoder);
            return py::make_tuple(py::bytes(r.payload), stats_dict(r.stats));
        },
        py::arg("models"), py::arg("operations"),
        "Records the operations on fresh models built from their initial frequencies and finishes; returns "
        "(payload, stats).");
    m.def(
        "decode_operations",
        [](const std::map<std::string, std::vector<int32_t>>& initial, const std::vector<Operation>& operations,
           std::string_view payload) {
            Models models = build_models(initial);
            AnsDecoder decoder = make_decoder(payload);
            std::vector<uint32_t> values;
            // The third field is only there so that the list given to encode_operations can be
            // reused as it is. To get the recorded values back, the kinds and names must come in
            // the order they were encoded, with the same initial counts.
            for (const auto& [kind, name, ignored] : operations) {
                FrequencyModel& model = model_named(models, name);
                values.push_back(is_number(kind) ? decode_number(decoder, model)
                                                 : static_cast<uint32_t>(decode_symbol(decoder, model)));
            }
            return std::pair{values, decoder.position};
        },
        py::arg("models"), py::arg("operations"), py::arg("payload"),
        "Decodes the operations' values from payload with fresh models; returns (values, final position).");

    py::class_<NumberedTokens>(m, "Tokens")
        .def(py::init(&number_tokens), py::arg("pairs"))
        .def("__len__", [](const NumberedTokens& t) { return t.keys.size(); });

    py::class_<TestCache>(m, "PhraseCache")
        .def(py::init([](std::optional<std::size_t> pair_heads) {
                 // A small table makes most pairs share a chain.
                 if (pair_heads && (*pair_heads < 2 || !std::has_single_bit(*pair_heads)))
                     throw py::value_error("pair_heads must be a power of two >= 2");
                 TestCache test;
                 test.pair_heads = pair_heads;
                 return test;
             }),
             py::arg("pair_heads") = py::none())
        .def(
            "find_match",
            [](TestCache& test, const NumberedTokens& tokens, int32_t position) {
                // The sign is tested first, because a negative position cast to size_t would
                // become a huge number. With no tokens, no position is accepted.
                if (position < 0 || static_cast<std::size_t>(position) >= tokens.keys.size())
                    throw py::index_error("position out of range");
                // The cache is set up here and not in the constructor, because the reset needs the
                // number of tokens.
                if (test.tokens == nullptr) {
                    reset_phrase_cache(test.cache, 0, tokens.keys.size());
                    if (test.pair_heads) {
                        // Replaces the table after the reset, so that the reset cannot undo the
                        // choice. Each head starts at -1.
                        test.cache.pair_heads.assign(*test.pair_heads, -1);
                        // The shift keeps the top log2(heads) bits of a 64-bit value: 16 heads
                        // give 64 - 4 = 60, which leaves indexes 0 to 15. A single head would need
                        // a shift by 64, which C++ does not define for 64-bit values, hence the
                        // minimum of 2.
                        test.cache.pair_shift = 64 - std::countr_zero(*test.pair_heads);
                    }
                    // Set last: if the setup above throws, tokens stays null and the next call
                    // starts it again.
                    test.tokens = &tokens;
                } else if (test.tokens != &tokens) {
                    // Tokens objects are compared by address, so a second one built from equal
                    // pairs is refused too. Numbers depend on the order of first appearance, and
                    // those of another list could stand for other bytes.
                    throw py::value_error("a PhraseCache serves the Tokens it was first given");
                }
                const PhraseMatch match = find_match(test.cache, tokens.keys, position);
                // A length of 0 means no match, and its distance is not passed on.
                return match.length > 0 ? py::object(py::make_tuple(match.distance, match.length)) : py::none();
            },
            py::arg("tokens"), py::arg("position"), py::keep_alive<1, 2>(),
            "(distance, length) of the match, or None when there is none.")
        .def("size", [](const TestCache& test) { return cache_size(test.cache); })
        .def("limit", [](TestCache& test) { limit_cache(test.cache); })
        .def("positions", [](const TestCache& test, std::string_view key) {
            // Before the first find_match there is no numbering to look the key up in, so the
            // answer is an empty list, as it is for a surface the tokens do not contain.
            if (test.tokens == nullptr) return std::vector<int32_t>{};
            const auto it = test.tokens->surfaces.find(key);
            return it == test.tokens->surfaces.end() ? std::vector<int32_t>{}
                                                     : recorded_positions(test.cache, it->second);
        });
    m.attr("MATCH_WINDOW") = MATCH_WINDOW;
    m.attr("MAX_CACHE_KEYS") = MAX_CACHE_KEYS;
}

}  // namespace tavrin::testing
