// The tavrin file format's pieces: the checksum and the block cutter.
#include <string_view>

#include "codec/frame_format.h"
#include "engine/framed.h"
#include "tests/internals/register.h"

namespace py = pybind11;

namespace tavrin::testing {

void register_frames(py::module_& m) {
    m.def("crc32c", [](std::string_view bytes) { return crc32c(bytes); }, py::arg("data"));
    m.def(
        "first_block_end",
        [](std::string_view text, std::size_t block_size) {
            // The text must be longer than one block, so that there is a cut to find: a block_size
            // of 4 needs at least 5 bytes. Sizes are in bytes, and a str argument counts as its
            // UTF-8 form.
            if (block_size < 4 || text.size() <= block_size) throw py::value_error("needs 4 <= block_size < len(text)");
            return first_block_end(text, block_size);
        },
        py::arg("text"), py::arg("block_size"));
}

}  // namespace tavrin::testing
