// Registration of tavrin.train_dictionary, after tavrin.Dictionary.
#pragma once

#include <pybind11/pybind11.h>

namespace tavrin {

void register_dictionary_training(pybind11::module_& m);

}  // namespace tavrin
