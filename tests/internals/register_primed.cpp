// Primed coding with the engine's assets: a primed state made from a primer,
// calls that start from it, and the plain reference that codes the primer's
// tokens and the text's as one sequence.
#include <memory>
#include <string>
#include <string_view>

#include "codec/encoder.h"
#include "engine/dictionary.h"
#include "engine/engine_state.h"
#include "tests/internals/register.h"

namespace py = pybind11;

namespace tavrin::testing {
namespace {

// A primed state with the snapshot of assets it was made with, and the
// engine's assets in use when it was made, which its plain calls code with.
struct TestPrimed {
    std::shared_ptr<const EngineAssets> assets;
    std::shared_ptr<const PrimedState> state;
    std::shared_ptr<const EngineAssets> plain_assets;
};

// Codes outside the interpreter lock, so that Python threads code at once.
template <class Code>
py::bytes unlocked(const Code& code) {
    std::string out;
    {
        const py::gil_scoped_release released;
        out = code();
    }
    return py::bytes(out);
}

}  // namespace

void register_primed(py::module_& m) {
    py::class_<TestPrimed>(m, "PrimedState")
        .def(py::init([](const py::bytes& primer) {
                 auto primed = std::make_unique<TestPrimed>();
                 primed->assets = current_assets();
                 primed->state = std::make_shared<const PrimedState>(make_primed_state(*primed->assets, std::string(primer)));
                 primed->plain_assets = primed->assets;
                 return primed;
             }),
             py::arg("primer"), "The state after coding primer with the engine's assets in use.")
        .def_static(
            "from_dictionary",
            [](const py::bytes& data) {
                Dictionary dictionary = load_dictionary(std::string(data));
                return TestPrimed{std::move(dictionary.assets), std::move(dictionary.primed), current_assets()};
            },
            py::arg("data"),
            "The primed state of a dictionary file, with its assets; plain calls code with the engine's assets.")
        .def_property_readonly("token_count",
                               [](const TestPrimed& primed) { return primed.state->token_records.size(); })
        .def_property_readonly("phrase_keys", [](const TestPrimed& primed) { return primed.state->phrases.key_count; })
        .def(
            "compress",
            [](const TestPrimed& primed, const py::bytes& text) {
                const std::string_view view(text);
                return unlocked([&] { return compress_text(*primed.assets, view, {}, primed.state.get()); });
            },
            py::arg("text"))
        .def(
            "decompress",
            [](const TestPrimed& primed, const py::bytes& packed) {
                const std::string_view view(packed);
                return unlocked([&] { return decompress_text(*primed.assets, view, {}, primed.state.get()); });
            },
            py::arg("packed"))
        // The same calls without the primer, for measuring what it costs.
        .def(
            "compress_plain",
            [](const TestPrimed& primed, const py::bytes& text) {
                const std::string_view view(text);
                return unlocked([&] { return compress_text(*primed.plain_assets, view); });
            },
            py::arg("text"))
        .def(
            "decompress_plain",
            [](const TestPrimed& primed, const py::bytes& packed) {
                const std::string_view view(packed);
                return unlocked([&] { return decompress_text(*primed.plain_assets, view); });
            },
            py::arg("packed"));
    m.def(
        "compress_after",
        [](const py::bytes& primer, const py::bytes& text) {
            const std::shared_ptr<const EngineAssets> assets = current_assets();
            const Vocabulary& vocab = *assets->vocab;
            return py::bytes(encode_text_after(std::string_view(primer), std::string_view(text), vocab.token_to_id,
                                               *assets->router, vocab.expert_count, vocab.expert_capacity));
        },
        py::arg("primer"), py::arg("text"),
        "The stream of text coded after primer's tokens in one sequence: what PrimedState(primer).compress(text) "
        "must give.");
}

}  // namespace tavrin::testing
