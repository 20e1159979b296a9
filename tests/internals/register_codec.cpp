#include "tests/internals/register.h"

namespace tavrin::testing {

void register_codec(pybind11::module_& /*m*/) {}

}  // namespace tavrin::testing
