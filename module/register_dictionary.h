// Registration of tavrin.Dictionary, after everything else.
#pragma once

#include <pybind11/pybind11.h>

namespace tavrin {

void register_dictionary(pybind11::module_& m);

}  // namespace tavrin
