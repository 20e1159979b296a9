// _tavrin_internals: a test-only module that exposes the engine's internals
// to pytest. Built with -DTAVRIN_TESTING=ON; never shipped.
#include <pybind11/pybind11.h>

#include "tests/internals/register.h"

PYBIND11_MODULE(_tavrin_internals, m) {
    m.doc() = "Test-only access to tavrin's engine internals";
    tavrin::testing::register_text(m);
    tavrin::testing::register_codec(m);
    tavrin::testing::register_router(m);
    tavrin::testing::register_files(m);
    tavrin::testing::register_primed(m);
    tavrin::testing::register_dictionary(m);
    tavrin::testing::register_dictionary_training(m);
}
