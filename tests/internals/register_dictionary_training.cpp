// What dictionary training chose and why, and coding with a dictionary's
// primed state, so that tests and the measurements can check a trained
// dictionary without the module's own calls.
#include <pybind11/stl.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/dictionary_training.h"
#include "tests/internals/register.h"

namespace py = pybind11;

namespace tavrin::testing {

// Registers one function that reports on a training run and two that code lists of texts with a
// dictionary. The coding functions take the dictionary as file bytes and load it anew on each
// call, so they share no state.
void register_dictionary_training(py::module_& m) {
    m.def(
        "train_dictionary_report",
        [](const std::vector<std::string>& samples, int64_t size) {
            const std::vector<std::string_view> views(samples.begin(), samples.end());
            // Declared outside the unlocked block, so that the result is still there once the lock
            // is held again.
            DictionaryTraining training;
            {
                // Training runs without the interpreter lock, so other Python threads can go on.
                // This works because the samples are already C++ strings; the Python objects below
                // may only be made after this scope has ended and taken the lock back.
                const py::gil_scoped_release unlocked;
                training = train_dictionary(views, size);
            }
            py::list trials;
            // Rows keep the order of training.trials.
            for (const TrainingTrial& trial : training.trials) {
                py::dict row;
                row["length_penalty"] = trial.length_penalty;
                row["head"] = trial.head;
                row["extra_singles"] = trial.extra_singles;
                row["router"] = trial.router;
                row["file_bytes"] = trial.file_bytes;
                row["primer_bytes"] = trial.primer_bytes;
                row["held_back_bytes"] = trial.held_back_bytes;
                trials.append(row);
            }
            py::dict report;
            report["bytes"] = py::bytes(training.dictionary.bytes);
            report["gain"] = training.dictionary.gain;
            report["gain_error"] = training.gain_error;
            report["held_back"] = training.held_back;
            report["held_back_plain_bytes"] = training.held_back_plain_bytes;
            report["trials"] = trials;
            report["chosen"] = training.chosen;
            report["summary"] = training_summary(training);
            return report;
        },
        py::arg("samples"), py::arg("size"),
        "train_dictionary with what it tried: the file's bytes, the gain, the trials and the chosen one.");
    m.def(
        "dictionary_compress",
        [](const py::bytes& dictionary, const std::vector<std::string>& texts) {
            // Loaded once for the whole list. It holds the primed state that each call in the loop
            // borrows through a raw pointer, so it must outlive the loop.
            const Dictionary d = load_dictionary(std::string(dictionary));
            std::vector<py::bytes> out;
            for (const std::string& text : texts) {
                // Each text gets its own stream, so out[i] belongs to texts[i] and can be decoded
                // without the others.
                out.emplace_back(compress_text(*d.assets, text, {}, d.primed.get()));
            }
            return out;
        },
        py::arg("dictionary"), py::arg("texts"), "Each text coded alone from the dictionary's primed state.");
    m.def(
        "dictionary_decompress",
        [](const py::bytes& dictionary, const std::vector<std::string>& streams) {
            const Dictionary d = load_dictionary(std::string(dictionary));
            std::vector<py::bytes> out;
            for (const std::string& stream : streams) {
                // The streams must come from the same dictionary, since decoding has to start from
                // the state that coding started from. Results are bytes, even if the texts were
                // given as str.
                out.emplace_back(decompress_text(*d.assets, stream, {}, d.primed.get()));
            }
            return out;
        },
        py::arg("dictionary"), py::arg("streams"), "Each stream decoded from the dictionary's primed state.");
}

}  // namespace tavrin::testing
