// The Python module: conversions and registration only; the work happens in
// engine/. Byte-string parameters take str (as UTF-8), bytes or bytearray;
// every call holds its own in place for the call (module/arguments.h).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <string_view>

#include "engine/engine_state.h"
#include "module/register_dictionary.h"
#include "module/register_dictionary_training.h"
#include "module/register_files.h"
#include "module/batch_calls.h"
#include "module/arguments.h"

namespace py = pybind11;

// Binds the engine's calls to Python names when tavrin is imported. The one-text calls defined
// here hand the engine a view of the argument and check_signals as the signal poll, then convert
// the result; the batch calls are bound directly and do their own conversions. File, dictionary
// and training names come from the register functions, whose order matters.
PYBIND11_MODULE(tavrin, m) {
    m.doc() = "tavrin Python extension module";

    m.def("init", &tavrin::load_engine, py::arg("vocab_path") = "", py::arg("router_path") = "",
          py::arg("quiet") = true, "Initializes or re-loads tavrin engine with optional custom asset paths.");

    m.def(
        "compress",
        [](const tavrin::TextArgument& text) {
            // The wrap matters: pybind11 turns a returned std::string into a str by decoding it as
            // UTF-8, and packed bytes need not be valid UTF-8.
            return py::bytes(tavrin::compress_text(text.view, tavrin::check_signals));
        },
        py::arg("text"), "Compresses a string into tavrin bytes.");

    m.def(
        "decompress",
        [](const tavrin::TextArgument& packed_bytes) {
            return tavrin::decompress_text(packed_bytes.view, tavrin::check_signals);
        },
        py::arg("packed_bytes"), "Decompresses tavrin bytes back into a string.");

    m.def(
        "train",
        [](const std::string& corpus_or_path, const std::string& output_filepath, bool quiet) {
            tavrin::train_engine(corpus_or_path, output_filepath, quiet, tavrin::check_signals);
        },
        py::arg("corpus_or_path"), py::arg("output_filepath") = "router_stateless_v5_2nd_order.json",
        py::arg("quiet") = false, "Trains the router state matrix on a text string or corpus file.");

    m.attr("__version__") = TAVRIN_VERSION;

    m.def("compress_many", &tavrin::compress_many, py::arg("texts"), py::arg("threads") = py::none(),
          "Compresses many texts into tavrin bytes on native threads.");

    m.def("decompress_many", &tavrin::decompress_many, py::arg("streams"), py::arg("threads") = py::none(),
          py::arg("max_length") = -1, "Decompresses many tavrin streams back into strings on native threads.");

    // Imports _tavrin_files while it runs, so whatever that module takes from tavrin at import
    // must be set before this call or inside it; Dictionary does not exist yet at that point.
    tavrin::register_files(m);
    tavrin::register_dictionary(m);
    // train_dictionary returns a Dictionary, so its class is registered first: pybind11 writes
    // signatures at registration and would show the raw C++ type name otherwise.
    tavrin::register_dictionary_training(m);

    // Not part of the API: the command line's head start (see its package).
    m.def("_prepare_embedded_vocabulary", &tavrin::prepare_embedded_vocabulary,
          py::call_guard<py::gil_scoped_release>());
}
