#pragma once

#include <pybind11/pybind11.h>

namespace tavrin::testing {

void register_text(pybind11::module_& m);    // vocabulary, tokenizer, case model
void register_codec(pybind11::module_& m);   // frequency model, ANS coder, phrase cache, streams
void register_router(pybind11::module_& m);  // router state, training
void register_files(pybind11::module_& m);  // tavrin file checksum and block cuts
void register_primed(pybind11::module_& m);  // primed states and primed coding
void register_dictionary(pybind11::module_& m);  // dictionary files: the writer, what loads
void register_dictionary_training(pybind11::module_& m);  // what training chose; coding with a dictionary

}  // namespace tavrin::testing
