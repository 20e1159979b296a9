// tavrin.train_dictionary: the samples converted on the calling thread, the
// training (engine/dictionary_training.h) run outside the interpreter lock,
// its summary line written through sys.stderr.
#include "module/register_dictionary_training.h"

#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/dictionary_training.h"
#include "module/arguments.h"

namespace py = pybind11;

namespace tavrin {
namespace {

struct HeldSamples {
    std::vector<HeldText> held;
    std::vector<std::string_view> views;
};

HeldSamples hold_samples(const py::iterable& samples) {
    if (py::isinstance<py::str>(samples) || py::isinstance<py::bytes>(samples) ||
        py::isinstance<py::bytearray>(samples)) {
        throw py::type_error(std::string("expected an iterable of samples, one text each, not a single ") +
                             Py_TYPE(samples.ptr())->tp_name);
    }
    HeldSamples out;
    for (const py::handle sample : samples) {
        std::optional<HeldText> held = hold_text(sample);
        if (!held) {
            const std::string label = "sample " + std::to_string(out.views.size()) + ": ";
            if (PyUnicode_Check(sample.ptr())) {
                throw py::type_error(label + "a str holding a lone surrogate has no UTF-8 form");
            }
            throw py::type_error(label + "expected str, bytes or bytearray, not " + Py_TYPE(sample.ptr())->tp_name);
        }
        out.views.push_back(held->view);
        out.held.push_back(std::move(*held));
    }
    return out;
}

}  // namespace

void register_dictionary_training(py::module_& m) {
    m.def(
        "train_dictionary",
        [](const py::iterable& samples, std::optional<int64_t> size, bool quiet) {
            const HeldSamples held = hold_samples(samples);
            DictionaryTraining training;
            {
                const py::gil_scoped_release unlocked;
                training = train_dictionary(held.views, size.value_or(static_cast<int64_t>(DEFAULT_DICTIONARY_SIZE)),
                                            unlocked_signal_check());
            }
            if (!quiet) py::module_::import("sys").attr("stderr").attr("write")(training_summary(training) + "\n");
            return std::make_shared<Dictionary>(std::move(training.dictionary));
        },
        py::arg("samples"), py::kw_only(), py::arg("size") = py::none(), py::arg("quiet") = true,
        "Trains a dictionary on samples of the user's own texts.");
}

}  // namespace tavrin
