// The batch calls: the items converted before the batch runs without the
// interpreter lock, the results and errors converted after.
#include "module/batch_calls.h"

#include <pybind11/stl.h>

#include <cstddef>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/batch.h"
#include "engine/engine_state.h"
#include "module/arguments.h"

namespace tavrin {
namespace {

std::string item_label(std::size_t index) { return "item " + std::to_string(index) + ": "; }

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

// Runs a batch, batch(views, count, interrupt), with the interpreter lock
// released; Ctrl-C stops it (engine/parallel.h), raising the signal
// handler's exception.
template <typename Batch>
std::vector<std::string> run_batch(const Batch& batch, const HeldTexts& items, unsigned count) {
    BatchResult result;
    {
        const py::gil_scoped_release unlocked;
        result = batch(std::span<const std::string_view>(items.views), count, unlocked_signal_check());
    }
    if (result.failure) raise_item_error(result.failure->index, result.failure->error);
    return std::move(result.outputs);
}

py::typing::List<py::bytes> bytes_list(std::vector<std::string>& packed) {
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
py::typing::List<py::str> text_list(std::vector<std::string>& texts) {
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

}  // namespace

// Each batch codes with one snapshot of the assets in use, taken before it runs.
py::typing::List<py::bytes> compress_many(const TextsParameter& texts, const OptionalIntParameter& threads) {
    const unsigned count = thread_count(threads);
    const HeldTexts items = hold_texts(texts, "item", "items", ": use compress()");
    const std::shared_ptr<const EngineAssets> assets = current_assets();
    std::vector<std::string> packed = run_batch(
        [&](std::span<const std::string_view> views, unsigned n, const InterruptCheck& interrupt) {
            return compress_batch(*assets, views, n, interrupt);
        },
        items, count);
    return bytes_list(packed);
}

py::typing::List<py::str> decompress_many(const TextsParameter& streams, const OptionalIntParameter& threads,
                                          const IntParameter& max_length) {
    const unsigned count = thread_count(threads);
    const std::size_t bound = output_bound(max_length);
    const HeldTexts items = hold_texts(streams, "item", "items", ": use decompress()");
    const std::shared_ptr<const EngineAssets> assets = current_assets();
    std::vector<std::string> texts = run_batch(
        [&](std::span<const std::string_view> views, unsigned n, const InterruptCheck& interrupt) {
            return decompress_batch(*assets, views, bound, n, interrupt);
        },
        items, count);
    return text_list(texts);
}

py::typing::List<py::bytes> compress_many_with(const Dictionary& dictionary, const TextsParameter& texts,
                                               const OptionalIntParameter& threads) {
    const unsigned count = thread_count(threads);
    const HeldTexts items = hold_texts(texts, "item", "items", ": use compress()");
    std::vector<std::string> packed = run_batch(
        [&](std::span<const std::string_view> views, unsigned n, const InterruptCheck& interrupt) {
            return compress_batch(dictionary, views, n, interrupt);
        },
        items, count);
    return bytes_list(packed);
}

py::typing::List<py::str> decompress_many_with(const Dictionary& dictionary, const TextsParameter& streams,
                                               const OptionalIntParameter& threads, const IntParameter& max_length) {
    const unsigned count = thread_count(threads);
    const std::size_t bound = output_bound(max_length);
    const HeldTexts items = hold_texts(streams, "item", "items", ": use decompress()");
    std::vector<std::string> texts = run_batch(
        [&](std::span<const std::string_view> views, unsigned n, const InterruptCheck& interrupt) {
            return decompress_batch(dictionary, views, bound, n, interrupt);
        },
        items, count);
    return text_list(texts);
}

}  // namespace tavrin
