/*
 * Binds the vocabulary, the tokenizer and the case functions to Python. Text results cross over as
 * bytes, copied from the views that the C++ side returns, so they outlive the text and tables they
 * were cut from. Two of the bindings, numbered_tokens and surface_facts, drive the tokenizer by
 * hand: they reset a SurfaceTable, start a cursor on a text and call next_token until it returns
 * false. The others are thin wrappers that convert arguments, check a length where the callee
 * needs one, and pass on the result.
 */
#include <pybind11/stl.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "data/embedded_assets.h"
#include "tests/internals/register.h"
#include "text/case_model.h"
#include "text/tokenizer.h"
#include "text/vocabulary.h"

namespace py = pybind11;

namespace tavrin::testing {
namespace {

// Copies by explicit length, so zero bytes and bytes that are not valid UTF-8 come through
// unchanged, as they would not in a str.
py::bytes to_bytes(std::string_view s) { return py::bytes(s.data(), s.size()); }

// (leading_space, [(surface, space_after), ...]); the views borrow from the
// caller's bytes object, so everything is copied out before returning.
py::tuple to_python(const TokenizedText& t) {
    py::list tokens;
    for (const Token& token : t.tokens) tokens.append(py::make_tuple(to_bytes(token.surface), to_bytes(token.space_after)));
    return py::make_tuple(to_bytes(t.leading_space), tokens);
}

}  // namespace

void register_text(py::module_& m) {
    py::class_<Vocabulary>(m, "Vocabulary")
        .def_property_readonly("id_to_token",
                               [](const Vocabulary& v) {
                                   // Entries are appended in ascending id, so an entry's index in
                                   // the list is its id.
                                   py::list out;
                                   for (std::size_t id = 0; id < entry_count(*v.id_to_token); ++id) {
                                       out.append(to_bytes(entry_text(*v.id_to_token, id)));
                                   }
                                   return out;
                               })
        .def_readonly("expert_count", &Vocabulary::expert_count)
        .def_readonly("expert_capacity", &Vocabulary::expert_capacity)
        .def("find_id", [](const Vocabulary& v, std::string_view text) { return find_id(v.token_to_id, text); })
        .def("map_size",  // the distinct entry texts the two tables hold
             [](const Vocabulary& v) {
                 // A packed text with a negative id is no entry of its own, so only ids from 0 up
                 // are counted; the longer texts are counted by the size of ids.
                 const auto short_entries = std::ranges::count_if(
                     v.token_to_id.short_texts, [](const auto& packed_text) { return packed_text.second.id >= 0; });
                 return v.token_to_id.ids.size() + static_cast<std::size_t>(short_entries);
             })
        .def("entry_lengths",
             [](const Vocabulary& v, std::string_view text) {
                 // The lengths are indexed by a text's first three bytes, so a shorter text has no
                 // key to look up. The tokenizer's cut_word keeps the same rule by skipping
                 // positions with fewer than three bytes left.
                 if (text.size() < 3) throw py::value_error("entry_lengths needs three bytes or more");
                 return entry_lengths(v.token_to_id, text);
             })
        .def("phrase_part", [](const Vocabulary& v, std::string_view text) { return phrase_part(v.token_to_id, text); });

    m.def("load_vocabulary", [](const std::string& path) { return Vocabulary(*load_vocabulary(path)); }, py::arg("path"));
    m.def("build_vocabulary", &build_vocabulary, py::arg("source"));
    m.def("embedded_vocabulary", [] { return py::bytes(embedded_vocabulary.data(), embedded_vocabulary.size()); });

    // Needs no vocabulary, so phrases are not merged and words are not cut: b" Hi there" gives (b"
    // ", [(b"Hi", b" "), (b"there", b"")]).
    m.def("split_tokens", [](const py::bytes& text) { return to_python(split_tokens(std::string_view(text))); },
          py::arg("text"));
    // Unlike split_tokens, this merges known phrases into one token and cuts unknown words of four
    // bytes or more into pieces.
    m.def(
        "tokenize",
        [](const py::bytes& text, const Vocabulary& v) { return to_python(tokenize(std::string_view(text), v.token_to_id)); },
        py::arg("text"), py::arg("vocab"));

    // One SurfaceTable for every (text, vocabulary) pair in turn, reset before
    // each the way the encoder resets the one it keeps; for each pair
    // (leading_space, [(surface, space_after, surface number), ...]).
    m.def(
        "numbered_tokens",
        [](const std::vector<std::pair<std::string, const Vocabulary*>>& texts) {
            // The cursor's poller keeps the address of this check, so it must be a named object
            // that outlives the cursor. Being empty, it never stops the loop.
            const InterruptCheck no_interrupt;
            SurfaceTable table;
            py::list out;
            for (const auto& [text, vocab] : texts) {
                // The table's facts, joined pairs and single-byte answers hold for one text and
                // one vocabulary only. Without the reset, the next pair would get numbers and ids
                // left over from the one before.
                reset_surface_table(table, 0);
                TokenCursor cursor = start_tokens(text, no_interrupt);
                py::list tokens;
                NumberedToken next;
                // Each call overwrites next, so its bytes are copied into the list before the
                // following call. A cut word comes out over several calls, one piece at a time.
                while (next_token(cursor, table, vocab->token_to_id, next)) {
                    tokens.append(py::make_tuple(to_bytes(next.token.surface), to_bytes(next.token.space_after),
                                                 next.surface));
                }
                out.append(py::make_tuple(to_bytes(cursor.leading_space), tokens));
            }
            return out;
        },
        py::arg("texts"));
    // What the tokenizer recorded of each distinct surface of text, by
    // surface number: [(bytes, folded_id, phrase_part, case_class), ...].
    m.def(
        "surface_facts",
        [](const std::string& text, const Vocabulary& vocab) {
            const InterruptCheck no_interrupt;
            SurfaceTable table;
            reset_surface_table(table, 0);
            TokenCursor cursor = start_tokens(text, no_interrupt);
            NumberedToken next;
            // The tokens are dropped; the loop runs to the end of the text for what it leaves in
            // the table.
            while (next_token(cursor, table, vocab.token_to_id, next)) {
            }
            py::list out;
            // Facts are stored in the order of surface numbers, so the list index is the number.
            // They include words later merged or cut: where "new york" is an entry, the text "new
            // york" records "new", "york" and then "new york".
            for (const SurfaceFacts& facts : table.facts) {
                out.append(py::make_tuple(to_bytes(facts.bytes), facts.folded_id, facts.phrase_part,
                                          static_cast<int32_t>(facts.case_class)));
            }
            return out;
        },
        py::arg("text"), py::arg("vocab"));
    m.def(
        "packed_text",
        [](const py::bytes& text) {
            const std::string_view s(text);
            // Checked before packing, so a text of 8 bytes raises ValueError.
            if (s.size() > MAX_PACKED_TEXT) throw py::value_error("packed_text takes at most 7 bytes");
            return packed_text(s);
        },
        py::arg("text"));

    m.def("to_lower_case", [](const py::bytes& s) { return to_bytes(to_lower_case(std::string_view(s))); }, py::arg("s"));
    m.def("to_upper_case", [](const py::bytes& s) { return to_bytes(to_upper_case(std::string_view(s))); }, py::arg("s"));
    m.def("capitalize", [](const py::bytes& s) { return to_bytes(capitalize(std::string_view(s))); }, py::arg("s"));
    // Differs from capitalize after the first word: b"new york" becomes b"New York" here and b"New
    // york" there. Bytes that are not ASCII letters stay as they are in both.
    m.def("to_title_case", [](const py::bytes& s) { return to_bytes(to_title_case(std::string_view(s))); }, py::arg("s"));
    m.def("is_cased", [](const py::bytes& s) { return is_cased(std::string_view(s)); }, py::arg("s"));
    // Returned as a plain integer, as CaseClass has no Python binding here. The first class that
    // fits wins, so b"A" gives 1 (capitalized), not 2; b"aB" fits none and gives -1.
    m.def("classify_case", [](const py::bytes& s) { return static_cast<int32_t>(classify_case(std::string_view(s))); },
          py::arg("s"));
    m.def("find_folded_id",
          [](const py::bytes& s, const Vocabulary& v) { return find_folded_id(v.token_to_id, std::string_view(s)); },
          py::arg("s"), py::arg("vocab"));
    // The capacity must be that of the vocabulary that gave the id, since the expert is id /
    // capacity: id 130 with capacity 64 is expert 2. Unknown and mixed-case surfaces give
    // FALLBACK_EXPERT.
    m.def(
        "expert_of",
        [](const py::bytes& surface, const Vocabulary& v) {
            return expert_of(std::string_view(surface), v.token_to_id, v.expert_capacity);
        },
        py::arg("surface"), py::arg("vocab"));
}

}  // namespace tavrin::testing
