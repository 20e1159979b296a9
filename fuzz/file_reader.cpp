// The tavrin file readers on arbitrary bytes, one-shot and incremental (fed
// in pieces whose sizes come from the input), with the embedded assets: each
// returns a text or throws std::invalid_argument "tavrin file: ...". Any
// other exception escapes and is reported; so is every sanitizer finding.
// The one-shot reader, the decompressor of one member and the reader of
// whole files must agree on every text they all give.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/engine_state.h"
#include "engine/file_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const std::shared_ptr<const tavrin::EngineAssets> assets = tavrin::current_assets();
    if (size < 1) return 0;
    // The first byte picks the piece size and the output bound per call.
    const std::size_t piece = 1 + data[0] % 64;
    const std::size_t bound = 1 + data[0] / 4;
    std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string whole;
    bool whole_ok = true;
    try {
        whole = tavrin::decompress_file_data(assets, file, 1 << 20, 2);
    } catch (const std::invalid_argument&) {
        whole_ok = false;
    }

    // Up to three threads, so that blocks are gathered into batches too.
    const unsigned threads = 1 + static_cast<unsigned>(size % 3);
    tavrin::FileDecompressor state = tavrin::make_member_decompressor(assets, threads);
    std::string text;
    try {
        for (std::size_t at = 0; at < file.size() && !tavrin::decompressor_eof(state); at += piece) {
            text += tavrin::decompressor_read(state, file.substr(at, piece), bound);
            while (!tavrin::decompressor_eof(state) && !tavrin::decompressor_needs_input(state)) {
                // needs_input is false only when a read makes progress: a
                // reader that trusts it must never spin.
                const std::string more = tavrin::decompressor_read(state, {}, bound);
                if (more.empty() && !tavrin::decompressor_eof(state)) std::abort();
                text += more;
            }
        }
    } catch (const std::invalid_argument&) {
        return 0;
    }
    // A whole member with nothing after it reads the same both ways.
    const bool whole_member = tavrin::decompressor_eof(state) && tavrin::decompressor_unused(state).empty();
    if (whole_member && whole_ok && text != whole) std::abort();

    // The whole-file reader, fed as a file object feeds it: when it needs or
    // wants input.
    tavrin::FileDecompressor reader = tavrin::make_file_decompressor(assets, threads);
    std::string read;
    std::size_t at = 0;
    try {
        while (!tavrin::decompressor_eof(reader)) {
            std::string_view data;
            bool ends = false;
            if (tavrin::decompressor_needs_input(reader) || tavrin::decompressor_wants_input(reader)) {
                data = file.substr(std::min(at, file.size()), piece);
                at += data.size();
                ends = data.empty();
            }
            const std::string more = tavrin::decompressor_read(reader, data, bound, {}, ends);
            // A read that is given nothing and returns nothing must have
            // reached the end: a reader that trusts the flags never spins.
            if (data.empty() && !ends && more.empty() && !tavrin::decompressor_eof(reader)) std::abort();
            read += more;
        }
    } catch (const std::invalid_argument&) {
        if (whole_ok) std::abort();  // the one-shot reader took the same bytes whole
        return 0;
    }
    if (whole_ok && read != whole) std::abort();
    return 0;
}
