#include "codec/packed_stream.h"

#include <stdexcept>

#include "text/vocabulary.h"

namespace tavrin {

namespace {

bool has_layout(const FrequencyModel& model, ModelLayout layout) { return layout_for(model.size) == layout; }

StreamModels build_stream_models(int32_t expert_count) {
    StreamModels models{
        .kind_model = make_model({8, 1, 1, 1}),
        .case_model = make_model({8, 1, 1, 1}),
        .expert_model = make_uniform_model(expert_count),
        .separator_model = make_model({8, 2, 1}),
        .byte_model = make_uniform_model(256),
        .index_model = make_model({1, 1, 2, 4, 8, 16, 32, 64, 128, 64, 32, 16, 8, 4, 2, 1}),
        .distance_model = make_uniform_model(32),
        .match_length_model = make_uniform_model(32),
        .length_model = make_model({1, 2, 4, 8, 16, 32, 64, 32, 16, 8, 4, 2, 1, 1, 1, 1}),
    };
    // A model keeps its size, and so its layout, through every update and rescale.
    if (!has_layout(models.kind_model, KIND_LAYOUT) || !has_layout(models.case_model, CASE_LAYOUT) ||
        !has_layout(models.separator_model, SEPARATOR_LAYOUT) || !has_layout(models.byte_model, BYTE_LAYOUT) ||
        !has_layout(models.index_model, INDEX_LAYOUT) || !has_layout(models.distance_model, DISTANCE_LAYOUT) ||
        !has_layout(models.match_length_model, MATCH_LENGTH_LAYOUT) ||
        !has_layout(models.length_model, LENGTH_LAYOUT)) {
        throw std::logic_error("a stream model's size differs from its layout's");
    }
    return models;
}

// Every call starts from the same models: copying them is cheaper than
// laying them out again.
const StreamModels& prototype_models() {
    static const StreamModels prototype = build_stream_models(EXPERT_COUNT);
    return prototype;
}

}  // namespace

void reset_stream_models(StreamModels& models, int32_t expert_count) {
    // Copy assignment reuses the vectors' memory (the byte model's groups).
    if (expert_count == EXPERT_COUNT) {
        models = prototype_models();
    } else {
        models = build_stream_models(expert_count);
    }
}

void append_leb128(std::string& out, uint64_t value) {
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

}  // namespace tavrin
