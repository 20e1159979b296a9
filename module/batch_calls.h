// compress_many and decompress_many: the batch calls bound in module.cpp.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include <cstddef>
#include <optional>

#include "engine/dictionary.h"

namespace tavrin {

namespace py = pybind11;

using BatchItem = py::typing::Union<py::str, py::bytes, py::bytearray>;

// Each result is what compress (decompress) gives for the item, in order.
// threads: how many native threads, the calling one among them (None: the
// machine's cores; 1: the calling thread alone; module/arguments.h caps it);
// ValueError below 1. A bad item raises the single call's exception with
// "item N: " in front of its message (the lowest such N).
py::typing::List<py::bytes> compress_many(const py::typing::Iterable<BatchItem>& texts, std::optional<int> threads);
py::typing::List<py::str> decompress_many(const py::typing::Iterable<BatchItem>& streams, std::optional<int> threads);

// The same with a dictionary (engine/dictionary.h); a text that would pass
// max_size bytes is an item's ValueError.
py::typing::List<py::bytes> compress_many_with(const Dictionary& dictionary,
                                          const py::typing::Iterable<BatchItem>& texts, std::optional<int> threads);
py::typing::List<py::str> decompress_many_with(const Dictionary& dictionary,
                                          const py::typing::Iterable<BatchItem>& streams, std::optional<int> threads,
                                          std::size_t max_size);

}  // namespace tavrin
