// Tavrin files: the framed one-shot functions, the incremental Compressor and
// Decompressor, and the file objects of files/tavrin_file.py. Conversions and
// registration only; the work happens in engine/framed.h, outside the
// interpreter lock.
#include "module/register_files.h"

#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "data/embedded_assets.h"
#include "engine/engine_state.h"
#include "engine/framed.h"
#include "engine/parallel.h"

namespace py = pybind11;

namespace tavrin {
namespace {

using BytesArg = std::variant<py::bytes, py::bytearray, py::str>;

// An argument's bytes, fixed while the interpreter lock is released: a bytes
// object and a str's UTF-8 form never change, a bytearray (which another
// thread could resize) is copied.
struct HeldBytes {
    py::object owner;
    std::string copy;
    std::string_view view;
};

HeldBytes hold(const BytesArg& arg) {
    HeldBytes held;
    if (const auto* b = std::get_if<py::bytes>(&arg)) {
        held.owner = *b;
        held.view = std::string_view(PyBytes_AS_STRING(b->ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(b->ptr())));
    } else if (const auto* a = std::get_if<py::bytearray>(&arg)) {
        held.copy.assign(PyByteArray_AS_STRING(a->ptr()), static_cast<std::size_t>(PyByteArray_GET_SIZE(a->ptr())));
        held.view = held.copy;
    } else {
        const auto& s = std::get<py::str>(arg);
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(s.ptr(), &size);
        if (utf8 == nullptr) throw py::error_already_set();
        held.owner = s;
        held.view = std::string_view(utf8, static_cast<std::size_t>(size));
    }
    return held;
}

unsigned thread_count(std::optional<int> threads) {
    if (!threads) return default_thread_count();
    if (*threads < 1) throw py::value_error("threads must be at least 1");
    return static_cast<unsigned>(*threads);
}

uint32_t block_size_of(int64_t block_size) {
    if (block_size < 4 || block_size > MAX_BLOCK_SIZE_LIMIT) {
        throw py::value_error("block_size must be from 4 to " + std::to_string(MAX_BLOCK_SIZE_LIMIT) + ", not " +
                              std::to_string(block_size));
    }
    return static_cast<uint32_t>(block_size);
}

std::size_t output_bound(Py_ssize_t max_length) {
    return max_length < 0 ? SIZE_MAX : static_cast<std::size_t>(max_length);
}

// The incremental objects: a state record and the lock that keeps two Python
// threads from using one object at once while the interpreter lock is out.
struct Compressor {
    FrameCompressor state;
    std::mutex busy;
};

struct Decompressor {
    FrameDecompressor state;
    std::mutex busy;
};

}  // namespace

void register_files(py::module_& m) {
    m.attr("DEFAULT_BLOCK_SIZE") = DEFAULT_BLOCK_SIZE;

    m.def(
        "asset_id", [] { return asset_id_hex(current_assets()->id); },
        "The identifier of the vocabulary and router table in use, as 16 hexadecimal digits.\n\n"
        "Tavrin files record it, and reading one under other assets raises ValueError.");

    // The records alone, for listing a file without decoding it: the checks
    // are codec/frame_format.h's, the walk over the file is the caller's.
    m.attr("FILE_MAGIC") = py::bytes(reinterpret_cast<const char*>(FRAME_MAGIC.data()), FRAME_MAGIC.size());

    m.def(
        "read_file_header",
        [](const py::bytes& data) {
            const auto bytes = std::string_view(data);
            require_frame(starts_like_member(bytes), "not a tavrin file (no magic number)");
            require_frame(bytes.size() >= FRAME_HEADER_SIZE, "truncated header");
            const FrameHeader header = read_frame_header(bytes);
            return std::pair{header.max_block_size, asset_id_hex(header.asset_id)};
        },
        py::arg("data"),
        "Checks the member header at the start of data; returns its maximum block size and asset identifier.");

    m.def(
        "read_file_record",
        [](const py::bytes& data, uint32_t max_block_size, uint64_t index) {
            if (max_block_size < 1 || max_block_size > MAX_BLOCK_SIZE_LIMIT) {
                throw py::value_error("max_block_size must be from 1 to " + std::to_string(MAX_BLOCK_SIZE_LIMIT));
            }
            const auto bytes = std::string_view(data);
            require_frame(bytes.size() >= 4 && bytes.size() == record_size(bytes), "truncated record");
            const BlockRecord record = read_block_record(bytes, FrameHeader{max_block_size, 0}, index);
            if (record.original_size == 0) return std::pair<uint64_t, uint64_t>{0, record.content_size};
            return std::pair<uint64_t, uint64_t>{record.original_size, record.compressed_size};
        },
        py::arg("data"), py::arg("max_block_size"), py::arg("index"),
        "Checks the record that data holds whole (block number index, or the end record); returns the "
        "block's original and compressed sizes, or 0 and the member's content size for the end record.");

    m.def(
        "compress_file_data",
        [](const BytesArg& data, int64_t block_size, std::optional<int> threads) {
            const HeldBytes text = hold(data);
            const uint32_t size = block_size_of(block_size);
            const unsigned n = thread_count(threads);
            const std::shared_ptr<const EngineAssets> assets = current_assets();
            std::string out;
            {
                const py::gil_scoped_release unlocked;
                out = compress_framed(*assets, text.view, size, n);
            }
            return py::bytes(out);
        },
        py::arg("data"), py::arg("block_size") = DEFAULT_BLOCK_SIZE, py::arg("threads") = py::none(),
        "Compresses a whole text into the bytes of a tavrin file (one member).");

    m.def(
        "decompress_file_data",
        [](const BytesArg& data, Py_ssize_t max_length, std::optional<int> threads) {
            const HeldBytes packed = hold(data);
            const unsigned n = thread_count(threads);
            const std::shared_ptr<const EngineAssets> assets = current_assets();
            std::vector<std::string> blocks;
            {
                const py::gil_scoped_release unlocked;
                blocks = decompress_framed_blocks(assets, packed.view, output_bound(max_length), n);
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
        py::arg("data"), py::arg("max_length") = -1, py::arg("threads") = py::none(),
        "Decompresses the bytes of a tavrin file (any number of members) into the text's bytes.");

    // The plain type metaclass, so that the classes look like any other to
    // type checkers (they have no static properties, which need pybind11's).
    const py::metaclass plain_type(reinterpret_cast<PyObject*>(&PyType_Type));
    py::class_<Compressor>(m, "Compressor", plain_type,
                           "Compresses text piece by piece into a tavrin file (one member).")
        .def(py::init([](int64_t block_size, std::optional<int> threads) {
                 auto compressor = std::make_unique<Compressor>();
                 compressor->state = make_frame_compressor(current_assets(), block_size_of(block_size),
                                                           thread_count(threads));
                 return compressor;
             }),
             py::arg("block_size") = DEFAULT_BLOCK_SIZE, py::arg("threads") = py::none())
        .def(
            "compress",
            [](Compressor& self, const BytesArg& data) {
                const HeldBytes text = hold(data);
                std::string out;
                {
                    const py::gil_scoped_release unlocked;
                    const std::lock_guard lock(self.busy);
                    out = compressor_write(self.state, text.view);
                }
                return py::bytes(out);
            },
            py::arg("data"), "Takes more text; returns the file's bytes that are ready (maybe none).")
        .def(
            "flush",
            [](Compressor& self) {
                std::string out;
                {
                    const py::gil_scoped_release unlocked;
                    const std::lock_guard lock(self.busy);
                    out = compressor_finish(self.state);
                }
                return py::bytes(out);
            },
            "Ends the member and returns the rest of the file's bytes; the compressor cannot be used again.");

    py::class_<Decompressor>(m, "Decompressor", plain_type,
                             "Decompresses one member of a tavrin file from bytes given piece by piece.")
        .def(py::init([](std::optional<int> threads) {
                 auto decompressor = std::make_unique<Decompressor>();
                 decompressor->state = make_frame_decompressor(current_assets(), thread_count(threads));
                 return decompressor;
             }),
             py::arg("threads") = py::none())
        .def(
            "decompress",
            [](Decompressor& self, const BytesArg& data, Py_ssize_t max_length) {
                const HeldBytes packed = hold(data);
                std::string out;
                bool ended = false;
                {
                    const py::gil_scoped_release unlocked;
                    const std::lock_guard lock(self.busy);
                    ended = decompressor_eof(self.state);
                    if (!ended) out = decompressor_read(self.state, packed.view, output_bound(max_length));
                }
                if (ended) {
                    PyErr_SetString(PyExc_EOFError, "End of stream already reached");
                    throw py::error_already_set();
                }
                return py::bytes(out);
            },
            py::arg("data"), py::arg("max_length") = -1,
            "Takes more of the file; returns up to max_length bytes of text (all there is when negative).")
        .def_property_readonly(
            "eof",
            [](Decompressor& self) {
                const std::lock_guard lock(self.busy);
                return decompressor_eof(self.state);
            },
            "True once the member's end record has been read and checked.")
        .def_property_readonly(
            "unused_data",
            [](Decompressor& self) {
                const std::lock_guard lock(self.busy);
                return py::bytes(std::string(decompressor_unused(self.state)));
            },
            "The bytes found after the member's end (empty until eof).")
        .def_property_readonly(
            "needs_input",
            [](Decompressor& self) {
                const std::lock_guard lock(self.busy);
                return decompressor_needs_input(self.state);
            },
            "False when decompress(b\"\") can return more text without more input.");

    // The file objects, written in Python: executed into a namespace named
    // tavrin (so that their __module__ is "tavrin") and copied into the module.
    py::dict scope;
    scope["__name__"] = "tavrin";
    scope["__builtins__"] = py::module_::import("builtins");
    for (const char* name : {"Compressor", "Decompressor", "DEFAULT_BLOCK_SIZE"}) scope[name] = m.attr(name);
    scope["_MAGIC"] = py::bytes(reinterpret_cast<const char*>(FRAME_MAGIC.data()), FRAME_MAGIC.size());
    // Embedded as a marshalled code object (tools/embed_asset.py --bytecode), so
    // that import does not compile it: compiling took most of the import time.
    const py::object code = py::module_::import("marshal").attr("loads")(
        py::bytes(embedded_file_objects.data(), embedded_file_objects.size()));
    py::module_::import("builtins").attr("exec")(code, scope);
    for (const py::handle name : scope["__all__"]) m.attr(name) = scope[name];
}

}  // namespace tavrin
