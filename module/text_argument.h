// The byte-string argument of compress and decompress: str (as UTF-8), bytes
// or bytearray, held unchanged in place for the whole call.
//
// The engine polls for signals during a call, so a Python signal handler can
// run in the middle of it. A str's UTF-8 form and a bytes object never change;
// a bytearray could be resized by such a handler and its buffer freed under
// the engine. The caster therefore holds a buffer export of a bytearray until
// the call returns: a resize then raises BufferError in the handler, and the
// engine's view stays valid. str and bytes are read as pybind11's own
// std::string_view conversion reads them, at no extra cost.
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>

namespace tavrin {

struct TextArgument {
    std::string_view view;
};

}  // namespace tavrin

namespace pybind11::detail {

template <>
struct type_caster<tavrin::TextArgument> {
    // Named as pybind11 names std::string_view, so signatures read "str" as before.
    PYBIND11_TYPE_CASTER(tavrin::TextArgument, const_name(PYBIND11_STRING_NAME));

    type_caster() = default;
    type_caster(const type_caster&) = delete;
    type_caster& operator=(const type_caster&) = delete;
    // The caster lives until the bound call returns, under the interpreter lock.
    ~type_caster() {
        if (exported_) PyBuffer_Release(&export_);
    }

    bool load(handle src, bool convert) {
        if (PyByteArray_Check(src.ptr())) {
            if (PyObject_GetBuffer(src.ptr(), &export_, PyBUF_SIMPLE) != 0) throw error_already_set();
            exported_ = true;
            value.view = std::string_view(static_cast<const char*>(export_.buf), static_cast<std::size_t>(export_.len));
            return true;
        }
        make_caster<std::string_view> plain;
        if (!plain.load(src, convert)) return false;
        value.view = cast_op<std::string_view>(plain);
        return true;
    }

private:
    Py_buffer export_{};
    bool exported_ = false;
};

}  // namespace pybind11::detail
