// The arguments the calls share, converted one way everywhere: byte strings
// (str as UTF-8, bytes or bytearray), ints (thread counts, sizes, bounds) and
// flags.
//
// pybind11 refuses an argument its caster cannot convert with a message that
// repeats every argument of the call: for a batch, every text of it. So every
// call but the four bare-stream functions (whose messages stay as they are)
// takes its parameters as Unchecked<Shown>, any object, and converts them
// with the helpers below, whose messages name the parameter and its type and
// never show a value but the parameter's own.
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
#include <pybind11/typing.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/parallel.h"

namespace tavrin {

namespace py = pybind11;

// A parameter that pybind11 passes on whatever its type, shown in signatures
// as Shown (which is never made: it lends only its name).
template <typename Shown>
struct Unchecked {
    py::object object;
};

using TextType = py::typing::Union<py::str, py::bytes, py::bytearray>;
using TextParameter = Unchecked<TextType>;
using TextsParameter = Unchecked<py::typing::Iterable<TextType>>;
using IntParameter = Unchecked<py::int_>;
using OptionalIntParameter = Unchecked<py::typing::Optional<py::int_>>;
using FlagParameter = Unchecked<bool>;
using CallableParameter = Unchecked<py::typing::Callable<py::object(py::int_)>>;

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

// What the four bare-stream functions take as text: the caster below makes
// it from an argument, and pybind11 refuses the call when it cannot.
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

// A text parameter's bytes, held as hold_text holds them. TypeError "<name>
// must be str, bytes or bytearray, not <type>", and "<name>: a str holding a
// lone surrogate has no UTF-8 form".
inline HeldText text_argument(const TextParameter& text, std::string_view name) {
    std::optional<HeldText> held = hold_text(text.object);
    if (held) return std::move(*held);
    if (PyUnicode_Check(text.object.ptr())) {
        throw py::type_error(std::string(name) + ": a str holding a lone surrogate has no UTF-8 form");
    }
    throw py::type_error(std::string(name) + " must be str, bytes or bytearray, not " +
                         Py_TYPE(text.object.ptr())->tp_name);
}

// The texts of an iterable, each held as a single call holds its argument,
// and their views in order.
struct HeldTexts {
    std::vector<HeldText> held;
    std::vector<std::string_view> views;
};

// Holds every text of texts. A single str, bytes or bytearray is refused
// ("expected an iterable of <plural>, not a single <type><advice>"), and so
// is an object that is no iterable ("expected an iterable of <plural>, not
// <type>"); any other failure names its text's index ("<noun> N: ..."), and
// what the iteration itself raises propagates. Needs the interpreter lock.
inline HeldTexts hold_texts(const TextsParameter& texts, std::string_view noun, std::string_view plural,
                            std::string_view advice) {
    PyObject* const object = texts.object.ptr();
    const char* const type = Py_TYPE(object)->tp_name;
    if (PyUnicode_Check(object) || PyBytes_Check(object) || PyByteArray_Check(object)) {
        throw py::type_error("expected an iterable of " + std::string(plural) + ", not a single " + type +
                             std::string(advice));
    }
    if (Py_TYPE(object)->tp_iter == nullptr && !PySequence_Check(object)) {
        throw py::type_error("expected an iterable of " + std::string(plural) + ", not " + type);
    }
    HeldTexts out;
    for (const py::handle text : py::iter(texts.object)) {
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

namespace arguments_detail {

// value as an int from lo to hi; expected says what the type error expects.
inline int64_t int_value(py::handle value, std::string_view name, const char* expected, int64_t lo, int64_t hi,
                         std::string_view bounds) {
    if (!PyLong_Check(value.ptr()) && !PyIndex_Check(value.ptr())) {
        throw py::type_error(std::string(name) + " must be " + expected + ", not " + Py_TYPE(value.ptr())->tp_name);
    }
    const auto exact = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!exact) throw py::error_already_set();
    int overflow = 0;
    int64_t result = PyLong_AsLongLongAndOverflow(exact.ptr(), &overflow);
    if (result == -1 && PyErr_Occurred() != nullptr) throw py::error_already_set();
    // Past int64_t: the nearest end, which is outside [lo, hi] unless that
    // side is open.
    if (overflow != 0) result = overflow > 0 ? INT64_MAX : INT64_MIN;
    if (result >= lo && result <= hi) return result;
    std::string range(bounds);
    if (range.empty()) {
        range = hi == INT64_MAX ? "at least " + std::to_string(lo)
                : lo == INT64_MIN ? "at most " + std::to_string(hi)
                                  : "from " + std::to_string(lo) + " to " + std::to_string(hi);
    }
    std::string given = std::to_string(result);
    if (overflow != 0) {
        // str() refuses an int of more than sys.get_int_max_str_digits() digits.
        PyObject* const digits = PyObject_Str(exact.ptr());
        if (digits == nullptr) {
            PyErr_Clear();
            given = "an int of " + py::str(exact.attr("bit_length")()).cast<std::string>() + " bits";
        } else {
            given = py::reinterpret_steal<py::str>(digits).cast<std::string>();
        }
    }
    throw py::value_error(std::string(name) + " must be " + range + ", not " + given);
}

}  // namespace arguments_detail

// An int parameter's value from lo to hi. It takes an int or an object with
// __index__ (a bool too), as Python's own calls do: TypeError "<name> must be
// an int, not <type>" for another type (a float, a str, None); ValueError
// "<name> must be <bounds>, not <value>" outside [lo, hi], where bounds is
// "from lo to hi", "at least lo" or "at most hi" unless given. An end at the
// limit of int64_t is open: a value past it is taken as that limit.
inline int64_t int_argument(const IntParameter& value, std::string_view name, int64_t lo, int64_t hi,
                            std::string_view bounds = {}) {
    return arguments_detail::int_value(value.object, name, "an int", lo, hi, bounds);
}

// The same for a parameter that may be None (nothing then).
inline std::optional<int64_t> int_argument(const OptionalIntParameter& value, std::string_view name, int64_t lo,
                                           int64_t hi, std::string_view bounds = {}) {
    if (value.object.is_none()) return std::nullopt;
    return arguments_detail::int_value(value.object, name, "an int or None", lo, hi, bounds);
}

// A flag parameter: the truth of any object, as Python's if takes it.
inline bool flag_argument(const FlagParameter& value) {
    const int truth = PyObject_IsTrue(value.object.ptr());
    if (truth < 0) throw py::error_already_set();
    return truth != 0;
}

// A callable parameter: TypeError "<name> must be callable, not <type>".
inline py::function callable_argument(const CallableParameter& value, std::string_view name) {
    if (!PyCallable_Check(value.object.ptr())) {
        throw py::type_error(std::string(name) + " must be callable, not " + Py_TYPE(value.object.ptr())->tp_name);
    }
    return py::reinterpret_borrow<py::function>(value.object);
}

// threads as every call takes it: None for the machine's cores, ValueError
// below 1, and more than MAX_THREADS (engine/parallel.h) taken as that many.
inline unsigned thread_count(const OptionalIntParameter& threads) {
    const std::optional<int64_t> asked = int_argument(threads, "threads", 1, INT64_MAX);
    if (!asked) return default_thread_count();
    return static_cast<unsigned>(std::min<int64_t>(*asked, MAX_THREADS));
}

// max_length as every decoding call takes it: negative for no bound.
inline std::size_t output_bound(const IntParameter& max_length) {
    const int64_t bound = int_argument(max_length, "max_length", INT64_MIN, INT64_MAX);
    return bound < 0 ? SIZE_MAX : static_cast<std::size_t>(bound);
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

template <typename Shown>
struct type_caster<tavrin::Unchecked<Shown>> {
    PYBIND11_TYPE_CASTER(tavrin::Unchecked<Shown>, make_caster<Shown>::name);

    bool load(handle src, bool /*convert*/) {
        value.object = reinterpret_borrow<object>(src);
        return true;
    }
};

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
