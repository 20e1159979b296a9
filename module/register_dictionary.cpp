// tavrin.Dictionary: a loaded dictionary file. Conversions and registration
// only; the work happens in engine/dictionary.h, outside the interpreter lock.
#include "module/register_dictionary.h"

#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "codec/file_format.h"
#include "engine/dictionary.h"
#include "module/arguments.h"
#include "module/batch_calls.h"
#include "module/built.h"

namespace py = pybind11;

namespace tavrin {
namespace {

// The bytes of a bytes-like object (bytes, bytearray, memoryview, ...),
// copied: the dictionary keeps them as given. A str is refused, since a
// dictionary is binary and its UTF-8 form would be a wrong guess.
std::string bytes_of(py::handle data) {
    if (PyUnicode_Check(data.ptr())) throw py::type_error("a dictionary is bytes-like, not str");
    Py_buffer view;
    // PyBUF_SIMPLE asks for one contiguous run of bytes, so a strided memoryview such as view[::2]
    // fails here. The failed call has set the Python exception, which error_already_set carries
    // on.
    if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    // Made only once the buffer is held, so a failed request releases nothing. The release also
    // runs if the copy below throws; a buffer left held would keep a bytearray from being resized.
    const std::unique_ptr<Py_buffer, decltype(&PyBuffer_Release)> release(&view, &PyBuffer_Release);
    // The copy is complete before the buffer is released. len counts bytes, not items: an array of
    // two 8-byte doubles gives 16.
    return std::string(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
}

// The reference points into the record that the Python object owns, so it must not outlive the
// call that holds self. The Built caster has already refused an object without a record.
const Dictionary& loaded(Built<Dictionary> self) { return *self.object; }

}  // namespace

// Each method resolves self and converts its arguments under the interpreter lock, releases the
// lock for the engine's work, and takes it back before making a Python object. The batch methods
// leave the lock to the functions they call.
void register_dictionary(py::module_& m) {
    // The plain type metaclass, as for the file classes (register_files.cpp);
    // final, so that no subclass can skip __init__.
    const py::metaclass plain_type(reinterpret_cast<PyObject*>(&PyType_Type));
    // The shared_ptr holder lets dictionary_of in register_files.cpp share ownership, so a
    // compressor or reader can keep the dictionary after Python drops its own reference.
    py::class_<Dictionary, std::shared_ptr<Dictionary>>(
        m, "Dictionary", plain_type, py::is_final(),
        "A tavrin dictionary, loaded from the bytes of a .tvd file. Immutable.")
        .def(py::init([](const py::object& data) {
                 // Copied while the lock is still held, since reading the buffer touches a Python
                 // object; the load then works on memory of its own.
                 std::string bytes = bytes_of(data);
                 const py::gil_scoped_release unlocked;
                 // If the load throws, unlocked is destroyed during unwinding and retakes the lock
                 // before pybind11 turns the exception into a Python one.
                 return std::make_shared<Dictionary>(load_dictionary(std::move(bytes), unlocked_signal_check()));
             }),
             py::arg("data"))
        .def(
            "as_bytes", [](Built<Dictionary> self) { return py::bytes(loaded(self).bytes); },
            "The dictionary file's bytes, exactly as loaded.")
        .def_property_readonly(
            "id", [](Built<Dictionary> self) { return loaded(self).id; },
            "The dictionary identifier: a 64-bit fingerprint of its vocabulary, router table and primer.")
        .def_property_readonly(
            "gain", [](Built<Dictionary> self) { return loaded(self).gain; },
            "For a dictionary just trained: the fraction by which it made the samples training held back "
            "smaller than coding without it (0.25: a quarter smaller). None for one loaded from bytes.")
        .def(
            "compress",
            [](Built<Dictionary> self, const TextParameter& text_object) {
                const Dictionary& dictionary = loaded(self);
                // Declared outside the unlocked block, so that it outlives the engine's use of
                // text.view and is destroyed with the lock held again.
                const HeldText text = text_argument(text_object, "text");
                std::string packed;
                {
                    const py::gil_scoped_release unlocked;
                    packed = compress_with_dictionary(dictionary, text.view, unlocked_signal_check());
                }
                return py::bytes(packed);
            },
            py::arg("text"), "Compresses a string into tavrin bytes, coding from the dictionary's primer.")
        .def(
            "decompress",
            [](Built<Dictionary> self, const TextParameter& packed_object, const IntParameter& max_length) {
                const Dictionary& dictionary = loaded(self);
                const HeldText packed = text_argument(packed_object, "packed_bytes");
                // Converted before the lock is released, because it reads a Python integer; the
                // default of -1 means no bound.
                const std::size_t bound = output_bound(max_length);
                std::string text;
                {
                    const py::gil_scoped_release unlocked;
                    text = decompress_with_dictionary(dictionary, packed.view, bound, unlocked_signal_check());
                }
                // Returned as a std::string, which pybind11 decodes as UTF-8 into a str; text that
                // is not valid UTF-8 raises UnicodeDecodeError here.
                return text;
            },
            py::arg("packed_bytes"), py::arg("max_length") = -1,
            "Decompresses tavrin bytes made with this dictionary back into a string.")
        .def(
            "compress_many",
            [](Built<Dictionary> self, const TextsParameter& texts, const OptionalIntParameter& threads) {
                return compress_many_with(loaded(self), texts, threads);
            },
            py::arg("texts"), py::arg("threads") = py::none(),
            "Compresses many texts with the dictionary on native threads.")
        .def(
            "decompress_many",
            [](Built<Dictionary> self, const TextsParameter& streams, const OptionalIntParameter& threads,
               const IntParameter& max_length) {
                return decompress_many_with(loaded(self), streams, threads, max_length);
            },
            py::arg("streams"), py::arg("threads") = py::none(), py::arg("max_length") = -1,
            "Decompresses many streams made with the dictionary back into strings on native threads.")
        .def("__repr__",
             [](Built<Dictionary> self) {
                 const Dictionary& d = loaded(self);
                 // For example, a file of 5000 bytes with 12 entries and a 300-byte primer shows
                 // "5000 bytes: 12 entries, primer of 300 bytes" after its id.
                 return "<tavrin.Dictionary id=" + asset_id_hex(d.id) + ", " + std::to_string(d.bytes.size()) +
                        " bytes: " + std::to_string(d.entries) + " entries, primer of " +
                        std::to_string(d.primer.size()) + " bytes>";
             })
        // Immutable: a copy is the dictionary itself, as for bytes, and a
        // pickle is its file's bytes.
        .def("__copy__", [](const py::object& self) { return self; })
        .def("__deepcopy__", [](const py::object& self, const py::handle& /*memo*/) { return self; })
        .def("__reduce__", [](const py::object& self) {
            // Unpickling calls the class with these bytes, so the file is loaded again through
            // __init__. Only the bytes travel: a trained dictionary's gain is not saved.
            return py::make_tuple(py::type::handle_of(self),
                                  py::make_tuple(py::bytes(loaded(self.cast<Built<Dictionary>>()).bytes)));
        });
}

}  // namespace tavrin
