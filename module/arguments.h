// The arguments the calls share, converted one way everywhere: a byte string
// (str as UTF-8, bytes or bytearray) and a thread count.
//
// A held byte string stays unchanged in place until it is destroyed, under
// the interpreter lock, at the end of the call, whether the call keeps the
// lock or releases it: a str's UTF-8 form and a bytes object never change,
// and a bytearray is held through a buffer export, so that resizing it (from
// a signal handler that runs inside the call, or from another thread while
// the lock is out) raises BufferError instead of freeing the buffer under the
// engine. Nothing is copied; the view points into the Python object, never
// into the record, so moving the record keeps it valid.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/parallel.h"

namespace tavrin {

namespace py = pybind11;

struct HeldText {
    std::string_view view;
    py::object owner;
    Py_buffer export_{};  // of a bytearray; its obj is null otherwise

    HeldText() = default;
    HeldText(HeldText&& other) noexcept
        : view(other.view), owner(std::move(other.owner)), export_(std::exchange(other.export_, Py_buffer{})) {}
    HeldText& operator=(HeldText&& other) noexcept {
        std::swap(view, other.view);
        std::swap(owner, other.owner);
        std::swap(export_, other.export_);
        return *this;
    }
    ~HeldText() {
        if (export_.obj != nullptr) PyBuffer_Release(&export_);
    }
};

// What a call takes as text: the caster below makes it from an argument.
using TextArgument = HeldText;

// The bytes of a str, bytes or bytearray; nothing for another type or for a
// str holding a lone surrogate (which has no UTF-8 form). Needs the
// interpreter lock.
inline std::optional<HeldText> hold_text(py::handle object) {
    HeldText held;
    if (PyUnicode_Check(object.ptr())) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(object.ptr(), &size);
        if (utf8 == nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw py::error_already_set();
            PyErr_Clear();
            return std::nullopt;
        }
        held.view = std::string_view(utf8, static_cast<std::size_t>(size));
    } else if (PyBytes_Check(object.ptr())) {
        held.view = std::string_view(PyBytes_AS_STRING(object.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(object.ptr())));
    } else if (PyByteArray_Check(object.ptr())) {
        if (PyObject_GetBuffer(object.ptr(), &held.export_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
        held.view = std::string_view(static_cast<const char*>(held.export_.buf), static_cast<std::size_t>(held.export_.len));
    } else {
        return std::nullopt;
    }
    held.owner = py::reinterpret_borrow<py::object>(object);
    return held;
}

// The texts of an iterable, each held as a single call holds its argument,
// and their views in order.
struct HeldTexts {
    std::vector<HeldText> held;
    std::vector<std::string_view> views;
};

// Holds every text of texts. A single str, bytes or bytearray is refused
// ("expected an iterable of <plural>, not a single <type><advice>"); any
// other failure names its text's index ("<noun> N: ..."). Needs the
// interpreter lock.
inline HeldTexts hold_texts(const py::iterable& texts, std::string_view noun, std::string_view plural,
                            std::string_view advice) {
    if (py::isinstance<py::str>(texts) || py::isinstance<py::bytes>(texts) || py::isinstance<py::bytearray>(texts)) {
        throw py::type_error("expected an iterable of " + std::string(plural) + ", not a single " +
                             Py_TYPE(texts.ptr())->tp_name + std::string(advice));
    }
    HeldTexts out;
    for (const py::handle text : texts) {
        std::optional<HeldText> held = hold_text(text);
        if (!held) {
            const std::string label = std::string(noun) + " " + std::to_string(out.views.size()) + ": ";
            if (PyUnicode_Check(text.ptr())) {
                throw py::type_error(label + "a str holding a lone surrogate has no UTF-8 form");
            }
            throw py::type_error(label + "expected str, bytes or bytearray, not " + Py_TYPE(text.ptr())->tp_name);
        }
        out.views.push_back(held->view);
        out.held.push_back(std::move(*held));
    }
    return out;
}

// threads as every call takes it: None for the machine's cores, ValueError
// below 1, and more than MAX_THREADS (engine/parallel.h) taken as that many.
inline unsigned thread_count(std::optional<int> threads) {
    if (!threads) return default_thread_count();
    if (*threads < 1) throw py::value_error("threads must be at least 1, not " + std::to_string(*threads));
    return std::min(static_cast<unsigned>(*threads), MAX_THREADS);
}

// max_length as every decoding call takes it: negative for no bound.
inline std::size_t output_bound(Py_ssize_t max_length) {
    return max_length < 0 ? SIZE_MAX : static_cast<std::size_t>(max_length);
}

// Lets Ctrl-C stop a long call: the engine polls this about every millisecond
// while the call holds the interpreter lock, and a signal handler that raised
// (KeyboardInterrupt, say) unwinds the call with its exception.
inline void check_signals() {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// The same for a call that has released the interpreter lock, made afresh for
// each call: the calling thread (engine/parallel.h polls on that thread only)
// takes the lock back for the check alone, and at most once per POLL_PERIOD,
// so that waiting for the lock, which another Python thread may hold for
// milliseconds, costs the call next to nothing.
inline InterruptCheck unlocked_signal_check() {
    return [next = std::chrono::steady_clock::now() + POLL_PERIOD]() mutable {
        const auto now = std::chrono::steady_clock::now();
        if (now < next) return;
        next = now + POLL_PERIOD;
        const py::gil_scoped_acquire lock;
        check_signals();
    };
}

}  // namespace tavrin

namespace pybind11::detail {

// A lone surrogate fails the conversion, as for any std::string_view argument:
// TypeError, naming the call's accepted arguments.
template <>
struct type_caster<tavrin::TextArgument> {
    // Named as pybind11 names std::string_view, so signatures read "str".
    PYBIND11_TYPE_CASTER(tavrin::TextArgument, const_name(PYBIND11_STRING_NAME));

    bool load(handle src, bool /*convert*/) {
        std::optional<tavrin::HeldText> held = tavrin::hold_text(src);
        if (!held) return false;
        value = std::move(*held);
        return true;
    }
};

}  // namespace pybind11::detail
