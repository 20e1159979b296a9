#include <pybind11/operators.h>
#include <pybind11/stl.h>

#include <iostream>

#include "data/embedded_assets.h"
#include "router/router_state.h"
#include "router/training.h"
#include "text/vocabulary.h"
#include "tests/internals/register.h"

namespace py = pybind11;

namespace tavrin::testing {

void register_router(py::module_& m) {
    py::class_<RouterState>(m, "RouterState")
        .def(py::init([](int32_t experts, std::vector<int32_t> counts) { return RouterState{experts, std::move(counts)}; }),
             py::arg("experts"), py::arg("counts"))
        .def_readonly("experts", &RouterState::experts)
        .def_readonly("counts", &RouterState::counts)
        .def("row", [](const RouterState& s, int32_t p2, int32_t p1) {
            const auto row = router_row(s, p2, p1);
            return std::vector<int32_t>(row.begin(), row.end());
        })
        .def("predict", [](const RouterState& s, int32_t p2, int32_t p1) { return router_predict(s, p2, p1); })
        .def("update", [](RouterState& s, int32_t p2, int32_t p1, int32_t e) { router_update(s, p2, p1, e); })
        .def(py::self == py::self);

    m.def("make_router_state", &make_router_state, py::arg("experts"));
    m.def("row_predict", [](std::vector<int32_t> row, int32_t p1) { return row_predict(row, p1); });
    m.def("row_update", [](std::vector<int32_t> row, int32_t e) {
        row_update(row, e);
        return row;
    });
    m.def("parse_router_state", &parse_router_state, py::arg("text"));
    m.def("to_router_state", &to_router_state, py::arg("counts"), py::arg("experts"), py::arg("origin"));
    m.def("format_router_state", [](const RouterState& s) { return py::bytes(format_router_state(s)); });
    m.def("save_router_state", &save_router_state, py::arg("state"), py::arg("path"));
    m.def("load_router_state", &load_router_state, py::arg("path"));
    m.def("embedded_router_state",
          [] { return py::bytes(embedded_router_state.data(), embedded_router_state.size()); });
    m.def(
        "train_router",
        [](std::string_view corpus, const Vocabulary& vocab, const std::string& output_path) {
            return train_router(corpus, vocab.token_to_id, vocab.expert_count, vocab.expert_capacity, output_path,
                                std::cout);
        },
        py::arg("corpus"), py::arg("vocab"), py::arg("output_path"));
}

}  // namespace tavrin::testing
