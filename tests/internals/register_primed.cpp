// Primed coding with the engine's assets: a primed state made from a primer,
// calls that start from it, and the plain reference that codes the primer's
// tokens and the text's as one sequence.
#include <memory>
#include <string>
#include <string_view>

#include "codec/encoder.h"
#include "engine/engine_state.h"
#include "tests/internals/register.h"

namespace py = pybind11;

namespace tavrin::testing {
namespace {

// A primed state with the snapshot of assets it was made with.
struct TestPrimed {
    std::shared_ptr<const EngineAssets> assets;
    PrimedState state;
};

}  // namespace

void register_primed(py::module_& m) {
    py::class_<TestPrimed>(m, "PrimedState")
        .def(py::init([](const py::bytes& primer) {
                 auto primed = std::make_unique<TestPrimed>();
                 primed->assets = current_assets();
                 primed->state = make_primed_state(*primed->assets, std::string(primer));
                 return primed;
             }),
             py::arg("primer"), "The state after coding primer with the engine's assets in use.")
        .def_property_readonly("token_count",
                               [](const TestPrimed& primed) { return primed.state.token_records.size(); })
        .def_property_readonly("phrase_keys", [](const TestPrimed& primed) { return primed.state.phrases.key_count; })
        // Both release the interpreter lock, so that Python threads code at once.
        .def("compress",
             [](const TestPrimed& primed, const py::bytes& text) {
                 const std::string_view view(text);
                 std::string packed;
                 {
                     const py::gil_scoped_release unlocked;
                     packed = compress_text(*primed.assets, view, {}, &primed.state);
                 }
                 return py::bytes(packed);
             },
             py::arg("text"))
        .def("decompress",
             [](const TestPrimed& primed, const py::bytes& packed) {
                 const std::string_view view(packed);
                 std::string text;
                 {
                     const py::gil_scoped_release unlocked;
                     text = decompress_text(*primed.assets, view, {}, &primed.state);
                 }
                 return py::bytes(text);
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
