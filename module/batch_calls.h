// compress_many and decompress_many: the batch calls bound in module.cpp.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include "engine/dictionary.h"
#include "module/arguments.h"

namespace tavrin {

namespace py = pybind11;

// Each result is what compress (decompress) gives for the item, in order.
// threads: how many native threads, the calling one among them (None: the
// machine's cores; 1: the calling thread alone; module/arguments.h caps it);
// ValueError below 1. A bad item raises the single call's exception with
// "item N: " in front of its message (the lowest such N). max_length bounds
// each text (negative: no bound): an item whose text would pass it raises
// ValueError "item N: the text exceeds max_length M" before it does.
py::typing::List<py::bytes> compress_many(const TextsParameter& texts, const OptionalIntParameter& threads);
py::typing::List<py::str> decompress_many(const TextsParameter& streams, const OptionalIntParameter& threads,
                                          const IntParameter& max_length);

// The same with a dictionary (engine/dictionary.h).
py::typing::List<py::bytes> compress_many_with(const Dictionary& dictionary, const TextsParameter& texts,
                                               const OptionalIntParameter& threads);
py::typing::List<py::str> decompress_many_with(const Dictionary& dictionary, const TextsParameter& streams,
                                               const OptionalIntParameter& threads, const IntParameter& max_length);

}  // namespace tavrin
