// The batch calls: the items converted before the batch runs without the
// interpreter lock, the results and errors converted after.
#include "module/batch_calls.h"

#include <pybind11/stl.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "engine/batch.h"
#include "engine/engine_state.h"
#include "engine/parallel.h"

namespace tavrin {
namespace {

std::string item_label(std::size_t index) { return "item " + std::to_string(index) + ": "; }

// A batch's items as the engine reads them: str as its UTF-8 form and bytes as
// they are, both borrowed from objects held here (neither can change), and
// bytearray copied, since another thread could change it while the batch runs.
struct BatchItems {
    std::vector<py::object> owners;
    std::deque<std::string> copies;  // a deque: growing it moves no string
    std::vector<std::string_view> views;
};

BatchItems convert_items(const py::iterable& items, const char* single_call) {
    if (py::isinstance<py::str>(items) || py::isinstance<py::bytes>(items) || py::isinstance<py::bytearray>(items)) {
        throw py::type_error(std::string("expected an iterable of items, not a single ") +
                             Py_TYPE(items.ptr())->tp_name + ": use " + single_call + "()");
    }
    BatchItems batch;
    for (const py::handle item : items) {
        PyObject* object = item.ptr();
        if (PyUnicode_Check(object)) {
            Py_ssize_t size = 0;
            const char* data = PyUnicode_AsUTF8AndSize(object, &size);
            if (data == nullptr) {
                if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw py::error_already_set();
                PyErr_Clear();
                throw py::type_error(item_label(batch.views.size()) + "a str holding a lone surrogate has no UTF-8 form");
            }
            batch.views.emplace_back(data, static_cast<std::size_t>(size));
        } else if (PyBytes_Check(object)) {
            batch.views.emplace_back(PyBytes_AS_STRING(object), static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
        } else if (PyByteArray_Check(object)) {
            batch.views.emplace_back(batch.copies.emplace_back(
                PyByteArray_AS_STRING(object), static_cast<std::size_t>(PyByteArray_GET_SIZE(object))));
        } else {
            throw py::type_error(item_label(batch.views.size()) + "expected str, bytes or bytearray, not " +
                                 Py_TYPE(object)->tp_name);
        }
        batch.owners.push_back(py::reinterpret_borrow<py::object>(item));
    }
    return batch;
}

unsigned thread_count(std::optional<int> threads) {
    if (!threads) return default_thread_count();
    if (*threads < 1) throw py::value_error("threads must be at least 1, not " + std::to_string(*threads));
    return static_cast<unsigned>(*threads);
}

// Raises what the single call raises for error: pybind11 translates the
// exception of a function it wraps exactly as it does for compress and
// decompress. The message gets the item's index in front.
[[noreturn]] void raise_item_error(std::size_t index, const std::exception_ptr& error) {
    try {
        py::cpp_function([&error] { std::rethrow_exception(error); })();
    } catch (const py::error_already_set& translated) {
        const std::string message = item_label(index) + py::str(translated.value()).cast<std::string>();
        py::set_error(translated.type(), message.c_str());
    }
    throw py::error_already_set();
}

// Runs a batch with the interpreter lock released, on the snapshot of the
// assets in use now. Between its items the calling thread takes the lock
// every few milliseconds to run pending signal handlers, so that Ctrl-C stops
// a long batch; the handler's exception is then raised.
std::vector<std::string> run_batch(decltype(&compress_batch) batch, const BatchItems& items,
                                   std::optional<int> threads) {
    const unsigned count = thread_count(threads);
    const std::shared_ptr<const EngineAssets> assets = current_assets();
    constexpr auto SIGNAL_CHECK_PERIOD = std::chrono::milliseconds(20);
    auto next_check = std::chrono::steady_clock::now() + SIGNAL_CHECK_PERIOD;
    const BatchStopCheck signalled = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (now < next_check) return false;
        next_check = now + SIGNAL_CHECK_PERIOD;
        const py::gil_scoped_acquire lock;
        return PyErr_CheckSignals() != 0;
    };
    BatchResult result;
    {
        const py::gil_scoped_release unlocked;
        result = batch(*assets, items.views, count, signalled);
    }
    if (result.stopped) throw py::error_already_set();
    if (result.failure) raise_item_error(result.failure->index, result.failure->error);
    return std::move(result.outputs);
}

}  // namespace

py::typing::List<py::bytes> compress_many(const py::typing::Iterable<BatchItem>& texts,
                                          std::optional<int> threads) {
    const BatchItems items = convert_items(texts, "compress");
    std::vector<std::string> packed = run_batch(&compress_batch, items, threads);
    py::typing::List<py::bytes> result;
    for (std::string& stream : packed) {
        result.append(py::bytes(stream));
        stream = {};
    }
    return result;
}

// The texts are decoded from UTF-8 here, on the calling thread, as the single
// call does; a UnicodeDecodeError keeps its place and gets the item's index in
// its reason.
py::typing::List<py::str> decompress_many(const py::typing::Iterable<BatchItem>& streams,
                                          std::optional<int> threads) {
    const BatchItems items = convert_items(streams, "decompress");
    std::vector<std::string> texts = run_batch(&decompress_batch, items, threads);
    py::typing::List<py::str> result;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string& text = texts[i];
        PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
        if (decoded == nullptr) {
            py::error_already_set failure;
            if (!failure.matches(PyExc_UnicodeDecodeError)) throw;
            const py::object error = failure.value();
            const std::string reason = item_label(i) + error.attr("reason").cast<std::string>();
            PyObject* relabelled = PyUnicodeDecodeError_Create(
                "utf-8", text.data(), static_cast<Py_ssize_t>(text.size()), error.attr("start").cast<Py_ssize_t>(),
                error.attr("end").cast<Py_ssize_t>(), reason.c_str());
            if (relabelled == nullptr) throw py::error_already_set();
            PyErr_SetObject(PyExc_UnicodeDecodeError, relabelled);
            Py_DECREF(relabelled);
            throw py::error_already_set();
        }
        result.append(py::reinterpret_steal<py::str>(decoded));
        texts[i] = {};
    }
    return result;
}

}  // namespace tavrin
