// Tavrin files: the one-shot functions, the incremental Compressor and
// Decompressor, and the file objects of files/tavrin_file.py (installed as
// _tavrin_files), with the reader of whole files they and the command line
// use. Conversions and registration only; the work happens in
// engine/file_writer.h, engine/file_reader.h and engine/file_listing.h,
// outside the interpreter lock.
#include "module/register_files.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/dictionary.h"
#include "engine/engine_state.h"
#include "engine/file_listing.h"
#include "engine/file_reader.h"
#include "engine/file_writer.h"
#include "engine/parallel.h"
#include "module/arguments.h"
#include "module/built.h"

namespace py = pybind11;

namespace tavrin {
namespace {

uint32_t block_size_of(const IntParameter& block_size) {
    return static_cast<uint32_t>(int_argument(block_size, "block_size", 4, MAX_BLOCK_SIZE_LIMIT));
}

// The dictionary= argument: None, or a tavrin.Dictionary, shared with the
// caller (a dictionary never changes once loaded).
std::shared_ptr<const Dictionary> dictionary_of(const py::handle& dictionary) {
    if (dictionary.is_none()) return nullptr;
    if (!py::isinstance<Dictionary>(dictionary)) {
        throw py::type_error(std::string("dictionary must be a tavrin.Dictionary or None, not ") +
                             Py_TYPE(dictionary.ptr())->tp_name);
    }
    dictionary.cast<Built<Dictionary>>();  // refuses one whose __init__ never ran
    return dictionary.cast<std::shared_ptr<Dictionary>>();
}

// The incremental objects: a state record, and the lock that keeps two Python
// threads from using one object at once while the interpreter lock is out.
struct Busy {
    std::mutex lock;
    // The thread in a call, if any: a signal handler that runs inside a call
    // (on the calling thread, while the engine polls for signals) and uses the
    // same object would otherwise wait for itself.
    std::atomic<std::thread::id> owner{};
};

struct Compressor {
    MemberCompressor state;
    Busy busy;
};

// What eof, needs_input, wants_input, unused_data and position report,
// published at the end of each call: reading them never waits for a running
// call.
struct DecompressorView {
    bool eof = false;
    bool needs_input = true;
    bool wants_input = true;
    std::string unused_data;
    uint64_t position = 0;
};

// tavrin.Decompressor (one member) and tavrin._FileReader (a whole file): one
// record, two Python classes.
template <bool WholeFile>
struct Reading {
    FileDecompressor state;
    Busy busy;
    std::mutex view_lock;  // held only to copy view, never during a call's work
    DecompressorView view;
};
using Decompressor = Reading<false>;
using FileReader = Reading<true>;

// Runs work() with the interpreter lock released and the object held; work's
// exceptions propagate. A call that fails (Ctrl-C, memory, damage) leaves the
// state as the engine's rules say: as before the call, or with the damage
// recorded, which every later call repeats. Nothing here marks it otherwise.
template <typename Work>
auto run_held(Busy& busy, const char* what, const Work& work) -> decltype(work()) {
    if (busy.owner.load() == std::this_thread::get_id()) {
        throw py::value_error(std::string(what) + " is in use by a call on this thread (a signal handler called it)");
    }
    const py::gil_scoped_release unlocked;
    const std::lock_guard hold(busy.lock);
    busy.owner.store(std::this_thread::get_id());
    struct Release {
        Busy& busy;
        ~Release() { busy.owner.store(std::thread::id()); }
    } release{busy};
    return work();
}

template <bool WholeFile>
void publish(Reading<WholeFile>& self) {
    DecompressorView view{decompressor_eof(self.state), decompressor_needs_input(self.state),
                          decompressor_wants_input(self.state), std::string(decompressor_unused(self.state)),
                          decompressor_position(self.state)};
    const std::lock_guard hold(self.view_lock);
    self.view = std::move(view);
}

// One read of a Decompressor or FileReader; nullopt once at the end.
template <bool WholeFile>
std::optional<std::string> read_held(Reading<WholeFile>& self, std::string_view data, std::size_t bound,
                                     bool input_ends) {
    const char* what = WholeFile ? "the file reader" : "the decompressor";
    return run_held(self.busy, what, [&] {
        std::optional<std::string> text;
        if (decompressor_eof(self.state)) return text;
        try {
            text = decompressor_read(self.state, data, bound, unlocked_signal_check(), input_ends);
        } catch (...) {
            publish(self);
            throw;
        }
        publish(self);
        return text;
    });
}

// The rest of a whole file's text, read from read_input (a file object's
// read: n -> bytes), feeding it need_size bytes when the reader needs input
// and ahead_size when it wants input, and taking the text piece_size bytes at
// a time. The text goes into one bytes object, grown in place, while the
// batches after it decode: no list of pieces to join once the last has come.
// A failure between pieces (read_input raising, Ctrl-C) drops the text taken
// so far; the reader's position counts it, so that the caller knows where the
// reader is.
py::bytes read_rest(FileReader& reader, const py::function& read_input, std::size_t need_size,
                    std::size_t ahead_size, Py_ssize_t piece_size) {
    Py_ssize_t length = 0;
    PyObject* grown = PyBytes_FromStringAndSize(nullptr, piece_size);
    if (grown == nullptr) throw py::error_already_set();
    auto out = py::reinterpret_steal<py::bytes>(grown);
    while (true) {
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        DecompressorView view;
        {
            const std::lock_guard hold(reader.view_lock);
            view = reader.view;
        }
        if (view.eof) break;
        std::string input;
        bool end = false;
        if (view.needs_input || view.wants_input) {
            input = read_input(view.needs_input ? need_size : ahead_size).cast<std::string>();
            end = input.empty();
        }
        const std::optional<std::string> text = read_held(reader, input, static_cast<std::size_t>(piece_size), end);
        if (!text) break;
        const auto size = static_cast<Py_ssize_t>(text->size());
        if (PyBytes_GET_SIZE(out.ptr()) - length < size) {
            // Doubling: each byte is moved a bounded number of times, and
            // the allocator moves a large object's pages without copying
            // them. out is referred to only here.
            PyObject* resized = out.release().ptr();
            if (_PyBytes_Resize(&resized, std::max(2 * PyBytes_GET_SIZE(resized), length + size)) != 0) {
                throw py::error_already_set();
            }
            out = py::reinterpret_steal<py::bytes>(resized);
        }
        std::memcpy(PyBytes_AS_STRING(out.ptr()) + length, text->data(), text->size());
        length += size;
    }
    PyObject* resized = out.release().ptr();
    if (_PyBytes_Resize(&resized, length) != 0) throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(resized);
}

// cls, refusing pickling and copying with TypeError for every protocol, as
// Python refuses an object whose state it cannot see: a coder's state (blocks
// in flight on other threads) has no form to save. Without this, protocols 0
// and 1 (copyreg) would call pybind11's base class on the object, which
// aborts the process.
template <typename Class>
Class refuse_pickling(Class cls) {
    cls.def("__reduce__", [](const py::handle& self) -> py::object {
        throw py::type_error(std::string("cannot pickle '") + Py_TYPE(self.ptr())->tp_name + "' object");
    });
    return cls;
}

// A property of the view.
template <bool WholeFile, typename Field>
auto view_of(Built<Reading<WholeFile>> self, Field field) {
    const std::lock_guard hold(self.object->view_lock);
    return self.object->view.*field;
}

}  // namespace

void register_files(py::module_& m) {
    m.attr("DEFAULT_BLOCK_SIZE") = DEFAULT_BLOCK_SIZE;

    m.def(
        "asset_id", [] { return asset_id_hex(current_assets()->id); },
        "The identifier of the vocabulary and router table in use, as 16 hexadecimal digits.\n\n"
        "Tavrin files record it, and reading one under other assets raises ValueError.");

    m.def(
        "compress_file_data",
        [](const TextParameter& data, const IntParameter& block_size, const OptionalIntParameter& threads,
           const py::object& dictionary) {
            const HeldText text = text_argument(data, "data");
            const uint32_t size = block_size_of(block_size);
            const unsigned n = thread_count(threads);
            const std::shared_ptr<const Dictionary> with = dictionary_of(dictionary);
            const std::shared_ptr<const EngineAssets> assets = current_assets();
            std::string out;
            {
                const py::gil_scoped_release unlocked;
                out = compress_file_data(*assets, text.view, size, n, unlocked_signal_check(), with.get());
            }
            return py::bytes(out);
        },
        py::arg("data"), py::arg("block_size") = DEFAULT_BLOCK_SIZE, py::arg("threads") = py::none(),
        py::kw_only(), py::arg("dictionary") = py::none(),
        "Compresses a whole text into the bytes of a tavrin file (one member); with a dictionary, coded with it "
        "and marked with its identifier.");

    m.def(
        "decompress_file_data",
        [](const TextParameter& data, const IntParameter& max_length, const OptionalIntParameter& threads,
           const py::object& dictionary) {
            const HeldText packed = text_argument(data, "data");
            const std::size_t bound = output_bound(max_length);
            const unsigned n = thread_count(threads);
            const std::shared_ptr<const Dictionary> with = dictionary_of(dictionary);
            const std::shared_ptr<const EngineAssets> assets = current_assets();
            std::vector<std::string> blocks;
            {
                const py::gil_scoped_release unlocked;
                blocks = decompress_file_blocks(assets, packed.view, bound, n, unlocked_signal_check(), with.get());
            }
            // The blocks go straight into the bytes object, copied on the
            // threads: no joined string, and no copy of the whole text with
            // the interpreter lock held. Nothing else sees the object until
            // it is returned.
            const std::size_t size = joined_size(blocks);
            PyObject* allocated = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
            if (allocated == nullptr) throw py::error_already_set();
            auto out = py::reinterpret_steal<py::bytes>(allocated);
            {
                const py::gil_scoped_release unlocked;
                join_blocks(blocks, std::span(PyBytes_AS_STRING(out.ptr()), size), n);
            }
            return out;
        },
        py::arg("data"), py::arg("max_length") = -1, py::arg("threads") = py::none(), py::kw_only(),
        py::arg("dictionary") = py::none(),
        "Decompresses the bytes of a tavrin file (any number of members) into the text's bytes; members made "
        "with a dictionary need that dictionary.");

    // The plain type metaclass, so that the classes look like any other to
    // type checkers (they have no static properties, which need pybind11's).
    // pybind11's metaclass also checks that __init__ ran; Built does instead.
    const py::metaclass plain_type(reinterpret_cast<PyObject*>(&PyType_Type));
    refuse_pickling(py::class_<Compressor>(m, "Compressor", plain_type,
                                           "Compresses text piece by piece into a tavrin file (one member)."))
        .def(py::init([](const IntParameter& block_size, const OptionalIntParameter& threads,
                         const py::object& dictionary) {
                 auto compressor = std::make_unique<Compressor>();
                 compressor->state = make_member_compressor(current_assets(), block_size_of(block_size),
                                                            thread_count(threads), dictionary_of(dictionary));
                 return compressor;
             }),
             py::arg("block_size") = DEFAULT_BLOCK_SIZE, py::arg("threads") = py::none(), py::kw_only(),
             py::arg("dictionary") = py::none())
        .def(
            "compress",
            [](Built<Compressor> self, const TextParameter& data) {
                Compressor& c = *self.object;
                const HeldText text = text_argument(data, "data");
                return py::bytes(run_held(c.busy, "the compressor", [&] {
                    return compressor_write(c.state, text.view, unlocked_signal_check());
                }));
            },
            py::arg("data"), "Takes more text; returns the file's bytes that are ready (maybe none).")
        .def(
            "flush",
            [](Built<Compressor> self) {
                Compressor& c = *self.object;
                return py::bytes(
                    run_held(c.busy, "the compressor", [&] { return compressor_finish(c.state, unlocked_signal_check()); }));
            },
            "Ends the member and returns the rest of the file's bytes; the compressor cannot be used again.");

    refuse_pickling(py::class_<Decompressor>(
                        m, "Decompressor", plain_type,
                        "Decompresses one member of a tavrin file from bytes given piece by piece."))
        .def(py::init([](const OptionalIntParameter& threads, const py::object& dictionary) {
                 auto decompressor = std::make_unique<Decompressor>();
                 decompressor->state =
                     make_member_decompressor(current_assets(), thread_count(threads), dictionary_of(dictionary));
                 return decompressor;
             }),
             py::arg("threads") = py::none(), py::kw_only(), py::arg("dictionary") = py::none())
        .def(
            "decompress",
            [](Built<Decompressor> self, const TextParameter& data, const IntParameter& max_length) {
                const HeldText packed = text_argument(data, "data");
                std::optional<std::string> out = read_held(*self.object, packed.view, output_bound(max_length), false);
                if (!out) {
                    PyErr_SetString(PyExc_EOFError, "End of stream already reached");
                    throw py::error_already_set();
                }
                return py::bytes(*out);
            },
            py::arg("data"), py::arg("max_length") = -1,
            "Takes more of the file; returns up to max_length bytes of text (all there is when negative).")
        .def_property_readonly(
            "eof", [](Built<Decompressor> self) { return view_of(self, &DecompressorView::eof); },
            "True once the member's end record has been read and checked.")
        .def_property_readonly(
            "unused_data",
            [](Built<Decompressor> self) { return py::bytes(view_of(self, &DecompressorView::unused_data)); },
            "The bytes found after the member's end (empty until eof).")
        .def_property_readonly(
            "needs_input", [](Built<Decompressor> self) { return view_of(self, &DecompressorView::needs_input); },
            "False when decompress(b\"\") can return more text without more input.");

    // The reader of whole files for the file objects and the command line:
    // members one after another, and input taken ahead so that the blocks
    // after the text being returned decode meanwhile. Not part of the API.
    refuse_pickling(py::class_<FileReader>(m, "_FileReader", plain_type,
                                           "Reads the text of a whole tavrin file (any number of members) from "
                                           "bytes given piece by piece."))
        .def(py::init([](const OptionalIntParameter& threads, const py::object& dictionary) {
                 auto reader = std::make_unique<FileReader>();
                 reader->state =
                     make_file_decompressor(current_assets(), thread_count(threads), dictionary_of(dictionary));
                 return reader;
             }),
             py::arg("threads") = py::none(), py::kw_only(), py::arg("dictionary") = py::none())
        .def(
            "read",
            [](Built<FileReader> self, const TextParameter& data, const IntParameter& max_length,
               const FlagParameter& end) {
                const HeldText packed = text_argument(data, "data");
                std::optional<std::string> out =
                    read_held(*self.object, packed.view, output_bound(max_length), flag_argument(end));
                if (!out) throw py::value_error("the file has ended: nothing more is taken");
                return py::bytes(*out);
            },
            py::arg("data"), py::arg("max_length") = -1, py::arg("end") = false,
            "Takes more of the file (end: the last of it); returns up to max_length bytes of text. Raises "
            "ValueError for damage, and once the text is all returned, TruncatedFileError for a file that stops "
            "inside a member.")
        .def(
            "read_rest",
            [](Built<FileReader> self, const CallableParameter& read, const IntParameter& need_size,
               const IntParameter& ahead_size, const IntParameter& piece_size) {
                return read_rest(*self.object, callable_argument(read, "read"),
                                 static_cast<std::size_t>(int_argument(need_size, "need_size", 1, INT64_MAX)),
                                 static_cast<std::size_t>(int_argument(ahead_size, "ahead_size", 1, INT64_MAX)),
                                 static_cast<Py_ssize_t>(int_argument(piece_size, "piece_size", 1, PY_SSIZE_T_MAX)));
            },
            py::arg("read"), py::arg("need_size"), py::arg("ahead_size"), py::arg("piece_size"),
            "All the text still to come, reading the file through read(n) (need_size bytes when the reader "
            "needs input, ahead_size when it wants some) and taking the text piece_size bytes at a time; as "
            "read, for damage and for a file that stops inside a member. A call that fails part way drops the "
            "text it took, which position counts.")
        .def(
            "restart",
            [](Built<FileReader> self) {
                // assets, dictionary and threads are set when the object is
                // made and never change: reading them needs no lock, nor
                // waits for a read.
                const FileDecompressor& state = self.object->state;
                auto fresh = std::make_unique<FileReader>();
                fresh->state = make_file_decompressor(state.assets, state.threads, state.dictionary);
                return fresh;
            },
            "A new reader with this one's assets, dictionary and threads, to read the same file again from its "
            "start: a file is read with the assets in use when it was opened, whatever init() loads meanwhile.")
        .def_property_readonly(
            "eof", [](Built<FileReader> self) { return view_of(self, &DecompressorView::eof); },
            "True once the input has ended and all its text has been returned.")
        .def_property_readonly(
            "needs_input", [](Built<FileReader> self) { return view_of(self, &DecompressorView::needs_input); },
            "False when read(b\"\") can return more text (or reach the end) without more input.")
        .def_property_readonly(
            "wants_input", [](Built<FileReader> self) { return view_of(self, &DecompressorView::wants_input); },
            "True while more input now would let the reader decode ahead (or is needed); the input it takes "
            "this way stays bounded.")
        .def_property_readonly(
            "position", [](Built<FileReader> self) { return view_of(self, &DecompressorView::position); },
            "The bytes of text returned so far, by read and by read_rest, also by a read_rest that failed "
            "after taking some.");

    m.def(
        "_list_file",
        [](const CallableParameter& read_object, const CallableParameter& skip_object) {
            const py::function read = callable_argument(read_object, "read");
            const py::function skip = callable_argument(skip_object, "skip");
            // Called with the interpreter lock held: the walk reads records
            // only, a few bytes per block.
            const RecordSource source{
                .read = [&](std::size_t n) { return read(n).cast<std::string>(); },
                .skip = [&](uint64_t n) { return skip(n).cast<uint64_t>(); },
            };
            const FileListing listing = list_file(source);
            const auto hex = [](const std::vector<uint64_t>& ids) {
                py::list out;
                for (const uint64_t id : ids) out.append(asset_id_hex(id));
                return out;
            };
            return py::make_tuple(listing.members, listing.blocks, listing.content_size, hex(listing.asset_ids),
                                  hex(listing.dictionary_ids));
        },
        py::arg("read"), py::arg("skip"),
        "Walks a tavrin file's records without decoding: read(n) gives up to n bytes, skip(n) skips up to n "
        "and says how many. Returns (members, blocks, text size, asset identifiers of the members made without "
        "a dictionary, dictionary identifiers of those made with one). Not part of the API.");

    // Both a ValueError, as every check of a file raises, and an EOFError, as
    // the stdlib's compressed file objects raise for a file cut short.
    py::register_local_exception<TruncatedFile>(m, "TruncatedFileError",
                                                py::make_tuple(py::handle(PyExc_ValueError), py::handle(PyExc_EOFError)))
        .doc() = "A tavrin file that ends inside a member: cut short, not damaged. Both a ValueError and an EOFError.";

    // The file objects are Python, in _tavrin_files.py beside this module
    // (installed there from files/tavrin_file.py), so that tracebacks and
    // inspect show their source. That module imports what it needs from
    // tavrin, which is in sys.modules while this runs (pybind11's multi-phase
    // initialisation): everything it takes must be registered above.
    const py::module_ files = py::module_::import("_tavrin_files");
    for (const py::handle name : files.attr("__all__")) m.attr(name) = files.attr(name);
}

}  // namespace tavrin
