// The dictionary file's writer, which training will call, and what the loader
// makes of a file, so that tests can make files and check what loads.
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dictionary.h"
#include "tests/internals/register.h"

namespace py = pybind11;

namespace tavrin::testing {

void register_dictionary(py::module_& m) {
    m.def(
        "write_dictionary",
        [](const std::vector<std::string>& entries, const std::optional<std::vector<int32_t>>& router_counts,
           const py::bytes& primer) {
            // The views borrow the strings in entries, which outlive the call below.
            const std::vector<std::string_view> views(entries.begin(), entries.end());
            return py::bytes(make_dictionary_bytes(views, router_counts, std::string_view(primer)));
        },
        py::arg("entries"), py::arg("router_counts"), py::arg("primer"),
        "The bytes of a dictionary file: entries in id order without padding, 32^3 router counts or None "
        "(all ones), the primer.");
    m.def(
        "load_dictionary",
        [](const py::bytes& data) {
            // The assets and the primer are read out of d below, so it stays in scope until the
            // result tuple is built.
            const Dictionary d = load_dictionary(std::string(data));
            const Vocabulary& vocab = *d.assets->vocab;
            py::list entries;
            // Stops at d.entries, before the padding ids; the last item of the result counts those
            // as well.
            for (std::size_t id = 0; id < d.entries; ++id) {
                const std::string_view text = entry_text(*vocab.id_to_token, id);
                // Built as bytes, because a std::string would be converted to a Python str, which
                // fails when an entry is not valid UTF-8.
                entries.append(py::bytes(text.data(), text.size()));
            }
            return py::make_tuple(entries, d.assets->router->counts, py::bytes(d.primer), d.id,
                                  entry_count(*vocab.id_to_token));
        },
        py::arg("data"), "(entries before padding, router counts, primer, identifier, ids with padding).");
    // Lets a test compare the identifier of the built-in assets with the one load_dictionary
    // reports.
    m.def("embedded_asset_id", [] { return embedded_assets()->id; });
}

}  // namespace tavrin::testing
