// The tavrin file format's pieces: the checksum, the block cutter, and the
// incremental state records with failures injected through their interrupt
// check.
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "codec/file_format.h"
#include "engine/engine_state.h"
#include "engine/file_reader.h"
#include "engine/file_writer.h"
#include "tests/internals/register.h"

namespace py = pybind11;

namespace tavrin::testing {
namespace {

// Counts the polls of the calls it checks and fails the call at poll number
// fail_at (counted from 1 within that call): with std::bad_alloc, as memory
// running out would, or with KeyboardInterrupt, as the module's check does
// after Ctrl-C. The latter sets a Python error, so it needs the interpreter
// lock, which the probes keep: it is for one-thread objects only.
struct FailureProbe {
    std::atomic<int64_t> polls{0};
    int64_t fail_at = -1;
    bool interrupt = false;
};

InterruptCheck probe_check(FailureProbe& probe, int64_t fail_at, const std::string& kind, unsigned threads) {
    if (kind != "memory" && kind != "interrupt") throw py::value_error("kind is 'memory' or 'interrupt'");
    if (kind == "interrupt" && threads != 1) throw py::value_error("an interrupt needs threads=1");
    probe.polls = 0;
    probe.fail_at = fail_at;
    probe.interrupt = kind == "interrupt";
    return [&probe] {
        if (probe.polls.fetch_add(1) + 1 != probe.fail_at) return;
        if (!probe.interrupt) throw std::bad_alloc();
        PyErr_SetString(PyExc_KeyboardInterrupt, "injected");
        throw py::error_already_set();
    };
}

struct CompressorProbe {
    MemberCompressor state;
    FailureProbe probe;
};

struct DecompressorProbe {
    FileDecompressor state;
    FailureProbe probe;
};

}  // namespace

void register_files(py::module_& m) {
    m.def("crc32c", [](std::string_view bytes) { return crc32c(bytes); }, py::arg("data"));
    m.def(
        "first_block_end",
        [](std::string_view text, std::size_t block_size) {
            if (block_size < 4 || text.size() <= block_size) throw py::value_error("needs 4 <= block_size < len(text)");
            return first_block_end(text, block_size);
        },
        py::arg("text"), py::arg("block_size"));

    // polls: how often the last call checked for an interrupt.
    py::class_<CompressorProbe>(m, "CompressorProbe")
        .def(py::init([](uint32_t block_size, unsigned threads) {
                 auto probe = std::make_unique<CompressorProbe>();
                 probe->state = make_member_compressor(current_assets(), block_size, threads);
                 return probe;
             }),
             py::arg("block_size"), py::arg("threads"))
        .def(
            "write",
            [](CompressorProbe& self, std::string_view data, int64_t fail_at, const std::string& kind) {
                return py::bytes(compressor_write(self.state, data,
                                                  probe_check(self.probe, fail_at, kind, self.state.threads)));
            },
            py::arg("data"), py::arg("fail_at") = -1, py::arg("kind") = "memory")
        .def(
            "finish",
            [](CompressorProbe& self, int64_t fail_at, const std::string& kind) {
                return py::bytes(
                    compressor_finish(self.state, probe_check(self.probe, fail_at, kind, self.state.threads)));
            },
            py::arg("fail_at") = -1, py::arg("kind") = "memory")
        .def_property_readonly("polls", [](const CompressorProbe& self) { return self.probe.polls.load(); });

    py::class_<DecompressorProbe>(m, "DecompressorProbe")
        .def(py::init([](unsigned threads) {
                 auto probe = std::make_unique<DecompressorProbe>();
                 probe->state = make_member_decompressor(current_assets(), threads);
                 return probe;
             }),
             py::arg("threads"))
        .def(
            "read",
            [](DecompressorProbe& self, std::string_view data, std::size_t max_length, int64_t fail_at,
               const std::string& kind) {
                return py::bytes(decompressor_read(self.state, data, max_length,
                                                   probe_check(self.probe, fail_at, kind, self.state.threads)));
            },
            py::arg("data"), py::arg("max_length") = SIZE_MAX, py::arg("fail_at") = -1, py::arg("kind") = "memory")
        .def_property_readonly("polls", [](const DecompressorProbe& self) { return self.probe.polls.load(); })
        .def_property_readonly("eof", [](const DecompressorProbe& self) { return decompressor_eof(self.state); })
        .def_property_readonly("needs_input",
                               [](const DecompressorProbe& self) { return decompressor_needs_input(self.state); });
}

}  // namespace tavrin::testing
