/*
 * Binds the router's count tables to Python through pybind11. A RouterState is bound nearly as it
 * stands, while a working copy is bound together with a base table of its own, because rows that
 * have no slot in the copy are read from that base. The pair's row, predict and update check their
 * indexes before they touch the tables. The free functions at the end work on single rows or whole
 * tables: making, parsing, formatting, saving, loading and training.
 */
#include <pybind11/operators.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <iostream>
#include <memory>
#include <span>
#include <vector>

#include "data/embedded_assets.h"
#include "router/router_state.h"
#include "router/training.h"
#include "text/vocabulary.h"
#include "tests/internals/register.h"

namespace py = pybind11;

namespace tavrin::testing {
namespace {

// A working copy and the table it copies, kept together at a fixed address.
struct OwnedWorkingCopy {
    RouterState base;
    RouterWorkingCopy copy;
};

// Both indexes must lie in [0, experts): with 4 experts, 3 passes while 4 and -1 raise IndexError
// in Python.
void check_context(const OwnedWorkingCopy& owned, int32_t p2, int32_t p1) {
    const int32_t n = owned.base.experts;
    if (p2 < 0 || p2 >= n || p1 < 0 || p1 >= n) throw py::index_error("context out of range");
}

}  // namespace

void register_router(py::module_& m) {
    py::class_<RouterState>(m, "RouterState")
        .def(py::init(&router_state_from_counts),
             py::arg("experts"), py::arg("counts"))
        .def_readonly("experts", &RouterState::experts)
        .def_readonly("counts", &RouterState::counts)
        .def("row", [](const RouterState& s, int32_t p2, int32_t p1) {
            // The row is copied into a vector, which pybind11 turns into a new list, so changing
            // that list leaves the table alone.
            const auto row = router_row(s, p2, p1);
            return std::vector<int32_t>(row.begin(), row.end());
        })
        .def("predict", [](const RouterState& s, int32_t p2, int32_t p1) { return router_predict(s, p2, p1); })
        .def("update", [](RouterState& s, int32_t p2, int32_t p1, int32_t e) { router_update(s, p2, p1, e); })
        .def(py::self == py::self);

    py::class_<OwnedWorkingCopy>(m, "RouterWorkingCopy")
        .def(py::init([](const RouterState& base) {
                 const auto n = static_cast<std::size_t>(base.experts);
                 // The sign test comes first, so the product is only formed from a positive count.
                 // A table for 2 experts needs 2 * 2 * 2 = 8 counts; any other size raises
                 // ValueError.
                 if (base.experts < 1 || base.counts.size() != n * n * n)
                     throw py::value_error("the base table must hold experts^3 counts");
                 // Built on the heap and handed over as a pointer, so the pair is not moved after
                 // the copy is made from its base.
                 auto owned = std::make_unique<OwnedWorkingCopy>();
                 owned->base = base;
                 // Made from the pair's own base, not from the argument, so the copy does not
                 // depend on the caller's object staying alive.
                 owned->copy = make_working_copy(owned->base);
                 return owned;
             }),
             py::arg("base"))
        .def_readonly("base", &OwnedWorkingCopy::base)
        .def_property_readonly("copied_rows",
                               [](const OwnedWorkingCopy& o) { return o.copy.row_sums.size(); })
        .def("row",
             [](const OwnedWorkingCopy& o, int32_t p2, int32_t p1) {
                 check_context(o, p2, p1);
                 const auto n = static_cast<std::size_t>(o.base.experts);
                 // Contexts are laid out with p2 as the major index: with 4 experts, p2 = 1 and p1
                 // = 2 give entry 6. A negative slot sends the read to the base; slot 2 means the
                 // counts rows[8] to rows[11].
                 const int32_t slot = o.copy.row_slot[static_cast<std::size_t>(p2) * n + static_cast<std::size_t>(p1)];
                 const std::span<const int32_t> row =
                     slot < 0 ? router_row(o.base, p2, p1)
                              : std::span<const int32_t>(o.copy.rows.data() + static_cast<std::size_t>(slot) * n, n);
                 return std::vector<int32_t>(row.begin(), row.end());
             })
        .def("predict",
             [](const OwnedWorkingCopy& o, int32_t p2, int32_t p1) {
                 check_context(o, p2, p1);
                 return router_predict(o.copy, p2, p1);
             })
        .def("update", [](OwnedWorkingCopy& o, int32_t p2, int32_t p1, int32_t e) {
            check_context(o, p2, p1);
            // The expert has the same range as a context index, so it goes through the same check;
            // the 0 only fills the second place.
            check_context(o, e, 0);
            router_update(o.copy, p2, p1, e);
        })
        .def(
            "reset",
            [](OwnedWorkingCopy& o, const RouterState& base) {
                o.base = base;
                reset_working_copy(o.copy, o.base);
            },
            py::arg("base"));

    m.def("make_router_state", &make_router_state, py::arg("experts"));
    m.def("row_predict", [](std::vector<int32_t> row, int32_t p1) { return row_predict(row, p1); });
    // The list arrives as a converted vector, so the update cannot reach the caller's list and the
    // changed row has to be returned.
    m.def("row_update", [](std::vector<int32_t> row, int32_t e) {
        row_update(row, e);
        return row;
    });
    m.def("parse_router_state", &parse_router_state, py::arg("text"));
    m.def("to_router_state", &to_router_state, py::arg("counts"), py::arg("experts"), py::arg("origin"));
    // Returned as bytes, since pybind11 would decode a plain C++ string as UTF-8 into a str.
    m.def("format_router_state", [](const RouterState& s) { return py::bytes(format_router_state(s)); });
    m.def("save_router_state", &save_router_state, py::arg("state"), py::arg("path"));
    m.def("load_router_state", &load_router_state, py::arg("path"));
    m.def("embedded_router_state",
          [] { return py::bytes(embedded_router_state.data(), embedded_router_state.size()); });
    // Takes a Vocabulary, which register_text binds, so that binding must exist by the time of the
    // call. The map, expert count and capacity all come from this one object and so belong
    // together. Output goes to the C++ stream, not to Python's sys.stdout.
    m.def(
        "train_router",
        [](std::string_view corpus, const Vocabulary& vocab, const std::string& output_path) {
            return train_router(corpus, vocab.token_to_id, vocab.expert_count, vocab.expert_capacity, output_path,
                                std::cout);
        },
        py::arg("corpus"), py::arg("vocab"), py::arg("output_path"));
}

}  // namespace tavrin::testing
