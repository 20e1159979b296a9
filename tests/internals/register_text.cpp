#include <pybind11/stl.h>

#include "data/embedded_assets.h"
#include "tests/internals/register.h"
#include "text/vocabulary.h"

namespace py = pybind11;

namespace tavrin::testing {

void register_text(py::module_& m) {
    py::class_<Vocabulary>(m, "Vocabulary")
        .def_property_readonly("id_to_token",
                               [](const Vocabulary& v) {
                                   py::list out;
                                   for (const std::string& t : v.id_to_token) out.append(py::bytes(t));
                                   return out;
                               })
        .def_readonly("expert_count", &Vocabulary::expert_count)
        .def_readonly("expert_capacity", &Vocabulary::expert_capacity)
        .def("find_id", [](const Vocabulary& v, std::string_view text) { return find_id(v.token_to_id, text); })
        .def("map_size", [](const Vocabulary& v) { return v.token_to_id.size(); });

    m.def("load_vocabulary", &load_vocabulary, py::arg("path"));
    m.def("build_vocabulary", &build_vocabulary, py::arg("source"));
    m.def("embedded_vocabulary", [] { return py::bytes(embedded_vocabulary.data(), embedded_vocabulary.size()); });
}

}  // namespace tavrin::testing
