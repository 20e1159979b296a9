// Registration of the tavrin file interfaces, after the four functions.
#pragma once

#include <pybind11/pybind11.h>

namespace tavrin {

void register_files(pybind11::module_& m);

}  // namespace tavrin
