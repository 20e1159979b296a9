// The packed stream: LEB128 token count, LEB128 prefix length, the prefix
// (the text's leading whitespace) verbatim, then one ANS payload holding
// every token and separator. The empty text packs to no bytes at all.
//
// The stream carries no identification of the vocabulary and router table
// that made it: it decodes only with the same ones.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "codec/frequency_model.h"
#include "router/router_state.h"

namespace tavrin {

// Step kinds, coded with kind_model.
inline constexpr int32_t KIND_PREDICTED = 0;  // a word of the expert the router predicted
inline constexpr int32_t KIND_EXPERT = 1;     // a word of another expert, which follows
inline constexpr int32_t KIND_LITERAL = 2;    // a token spelled byte by byte
inline constexpr int32_t KIND_MATCH = 3;      // a repeat of earlier tokens

// Separator kinds, coded with separator_model.
inline constexpr int32_t SEP_SPACE = 0;  // exactly one blank
inline constexpr int32_t SEP_NONE = 1;   // nothing
inline constexpr int32_t SEP_BYTES = 2;  // anything else: length and bytes follow

// What length_model can carry (16 classes) and index_model likewise.
inline constexpr std::size_t MAX_CODED_LENGTH = 32767;
inline constexpr int32_t MAX_CODED_INDEX = 32767;

// The models of one compress or decompress call, fresh for every call.
struct StreamModels {
    FrequencyModel kind_model;
    FrequencyModel case_model;
    FrequencyModel expert_model;
    FrequencyModel separator_model;
    FrequencyModel byte_model;
    FrequencyModel index_model;
    FrequencyModel distance_model;
    FrequencyModel match_length_model;
    FrequencyModel length_model;
};

// The layouts of the models of fixed size (all but the expert model, whose
// size is the expert count), for the decoder's call sites (see ModelLayout).
// reset_stream_models checks that the models it makes have them.
inline constexpr ModelLayout KIND_LAYOUT = layout_for(4);
inline constexpr ModelLayout CASE_LAYOUT = layout_for(4);
inline constexpr ModelLayout SEPARATOR_LAYOUT = layout_for(3);
inline constexpr ModelLayout BYTE_LAYOUT = layout_for(256);
inline constexpr ModelLayout INDEX_LAYOUT = layout_for(16);
inline constexpr ModelLayout DISTANCE_LAYOUT = layout_for(32);
inline constexpr ModelLayout MATCH_LENGTH_LAYOUT = layout_for(32);
inline constexpr ModelLayout LENGTH_LAYOUT = layout_for(16);

// Sets models to the starting models of a call with expert_count experts,
// keeping the memory they already hold.
void reset_stream_models(StreamModels& models, int32_t expert_count);

void append_leb128(std::string& out, uint64_t value);

}  // namespace tavrin
