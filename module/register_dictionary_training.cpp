// tavrin.train_dictionary: the samples converted on the calling thread, the
// training (engine/dictionary_training.h) run outside the interpreter lock,
// its summary line written through sys.stderr when it can be.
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

// The summary line is a courtesy: a sys.stderr that is None, closed or
// failing costs the caller nothing, least of all the dictionary just
// trained. KeyboardInterrupt and SystemExit go on as they came.
void report(const std::string& line) {
    try {
        const py::object stderr_file = py::module_::import("sys").attr("stderr");
        if (!stderr_file.is_none()) stderr_file.attr("write")(line);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
    }
}

}  // namespace

void register_dictionary_training(py::module_& m) {
    m.def(
        "train_dictionary",
        [](const TextsParameter& samples, const OptionalIntParameter& size_object, const FlagParameter& quiet_object) {
            // Worded as the engine words its own check of the size.
            const std::string bounds =
                py::str("from {:,} to {:,} bytes").format(MIN_DICTIONARY_SIZE, MAX_DICTIONARY_SIZE);
            const std::optional<int64_t> size =
                int_argument(size_object, "size", static_cast<int64_t>(MIN_DICTIONARY_SIZE),
                             static_cast<int64_t>(MAX_DICTIONARY_SIZE), bounds);
            const bool quiet = flag_argument(quiet_object);
            const HeldTexts held = hold_texts(samples, "sample", "samples, one text each", "");
            DictionaryTraining training;
            {
                const py::gil_scoped_release unlocked;
                training = train_dictionary(held.views, size.value_or(static_cast<int64_t>(DEFAULT_DICTIONARY_SIZE)),
                                            unlocked_signal_check());
            }
            if (!quiet) report(training_summary(training) + "\n");
            return std::make_shared<Dictionary>(std::move(training.dictionary));
        },
        py::arg("samples"), py::kw_only(), py::arg("size") = py::none(), py::arg("quiet") = true,
        "Trains a dictionary on samples of the user's own texts.");
}

}  // namespace tavrin
