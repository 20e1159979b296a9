/*
 * Builds the router table, keeps it up to date and moves it to and from its text form. Text from
 * disk or from the embedded table is scanned into nested vectors, checked for shape, flattened and
 * handed to router_state_from_counts, where make_router_state ends too; that function derives the
 * predictions and sums which later updates must keep in step with the counts. A working copy is
 * first reset onto a base table and then filled row by row. Both forms of the table share
 * row_predict, row_sum and scale_row, so equal updates give equal predictions.
 */
#include "router/router_state.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "data/embedded_assets.h"
#include "text/read_file.h"

namespace tavrin {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns the first mismatch found, or an empty string when the shape fits, which to_router_state
// takes as success. With 2 experts, a first plane whose second row holds one count gives "row
// [0][1] with 1 counts".
std::string describe_shape(const RouterCounts& counts, int32_t experts) {
    const auto n = static_cast<std::size_t>(experts);
    if (counts.size() != n) return std::to_string(counts.size()) + " planes";
    for (std::size_t p2 = 0; p2 < n; ++p2) {
        if (counts[p2].size() != n) {
            return "plane " + std::to_string(p2) + " with " + std::to_string(counts[p2].size()) + " rows";
        }
        for (std::size_t p1 = 0; p1 < n; ++p1) {
            if (counts[p2][p1].size() != n) {
                return "row [" + std::to_string(p2) + "][" + std::to_string(p1) + "] with " +
                       std::to_string(counts[p2][p1].size()) + " counts";
            }
        }
    }
    return {};
}

// Adds as unsigned because signed overflow would be undefined; a count of -1 still lowers the sum
// by one through the wrap.
uint32_t row_sum(std::span<const int32_t> row) {
    uint32_t sum = 0;
    for (const int32_t x : row) sum += static_cast<uint32_t>(x);
    return sum;
}

// Every count times 0.9 in double precision, truncated, and at least 1.
void scale_row(std::span<int32_t> row) {
    for (int32_t& x : row) {
        const double scaled = static_cast<double>(x) * 0.9;
        x = scaled < 1.0 ? 1 : static_cast<int32_t>(scaled);
    }
}

}  // namespace

RouterState make_router_state(int32_t experts) {
    const auto n = static_cast<std::size_t>(experts);
    // With all counts equal the tie rule picks p1, so a fresh table predicts p1 in every context
    // and each row sums to experts.
    return router_state_from_counts(experts, std::vector<int32_t>(n * n * n, 1));
}

RouterState router_state_from_counts(int32_t experts, std::vector<int32_t> counts) {
    const auto n = static_cast<std::size_t>(experts);
    // Predictions are expert numbers held in int8_t.
    if (experts < 1 || experts > INT8_MAX || counts.size() != n * n * n) {
        throw std::invalid_argument("a router table needs 1 to 127 experts and experts^3 counts");
    }
    // The parameter counts is moved from here on, so the loop reads its rows out of state.counts.
    RouterState state{experts, std::move(counts), std::vector<int8_t>(n * n), std::vector<uint32_t>(n * n)};
    for (int32_t p2 = 0; p2 < experts; ++p2) {
        for (int32_t p1 = 0; p1 < experts; ++p1) {
            const std::span<const int32_t> row = router_row(state, p2, p1);
            state.predictions[context_of(experts, p2, p1)] = static_cast<int8_t>(row_predict(row, p1));
            state.sums[context_of(experts, p2, p1)] = row_sum(row);
        }
    }
    return state;
}

// The row must not be empty and p1 must lie within it. For the row 3, 7, 7 the result is 2 when p1
// is 2, but 1 when p1 is 0.
int32_t row_predict(std::span<const int32_t> row, int32_t p1) {
    // Two plain passes (the maximum, then its first place) vectorise; the
    // codec asks for a prediction before every token.
    const int32_t largest = std::ranges::max(row);
    if (row[static_cast<std::size_t>(p1)] == largest) return p1;
    return static_cast<int32_t>(std::ranges::find(row, largest) - row.begin());
}

void router_update(RouterState& state, int32_t p2, int32_t p1, int32_t e) {
    const std::span<int32_t> row = router_row(state, p2, p1);
    row_update(row, e);
    state.predictions[context_of(state.experts, p2, p1)] = static_cast<int8_t>(row_predict(row, p1));
    state.sums[context_of(state.experts, p2, p1)] = row_sum(row);
}

void row_update(std::span<int32_t> row, int32_t e) {
    // Counts and their sum wrap around as 32-bit two's-complement values.
    auto& count = row[static_cast<std::size_t>(e)];
    count = static_cast<int32_t>(static_cast<uint32_t>(count) + 1u);
    // A sum of 1024 stays and 1025 is scaled: one count of 994 beside 31 ones becomes 894 beside
    // 31 ones, 925 in all. Scaling happens once per update, so a row loaded with a far larger sum
    // comes down over several updates. A sum of 2^31 or more reads as negative here and is not
    // scaled.
    if (static_cast<int32_t>(row_sum(row)) <= ROUTER_ROW_LIMIT) return;
    scale_row(row);
}

RouterWorkingCopy make_working_copy(const RouterState& base, std::size_t updates) {
    RouterWorkingCopy copy;
    reset_working_copy(copy, base, updates);
    return copy;
}

void reset_working_copy(RouterWorkingCopy& copy, const RouterState& base, std::size_t updates) {
    const auto n = static_cast<std::size_t>(base.experts);
    copy.base = &base;
    // A matching size means the slots were laid out for the same number of experts, so resetting
    // the listed ones is enough. This must come before row_context is cleared, or stale slots
    // would point at rows that are gone.
    if (copy.row_slot.size() == n * n) {
        // Only the contexts of copied rows hold a slot.
        for (const uint16_t context : copy.row_context) copy.row_slot[context] = -1;
    } else {
        copy.row_slot.assign(n * n, -1);
    }
    copy.rows.clear();
    copy.row_sums.clear();
    copy.row_predicted.clear();
    copy.row_context.clear();
    // Each update copies at most one row, and there are n * n rows.
    const std::size_t rows = std::min(updates, n * n);
    copy.rows.reserve(rows * n);
    copy.row_sums.reserve(rows);
    copy.row_predicted.reserve(rows);
    copy.row_context.reserve(rows);
}

// Call this only while the context's slot is -1; a second call would append another row and drop
// the counts gathered in the first. Appending may move copy.rows, so pointers into it must be
// taken after this call.
int16_t copy_row(RouterWorkingCopy& copy, int32_t p2, int32_t p1) {
    const std::size_t context = context_of(copy.base->experts, p2, p1);
    const auto slot = static_cast<int16_t>(copy.row_sums.size());
    const auto row = router_row(*copy.base, p2, p1);
    copy.rows.insert(copy.rows.end(), row.begin(), row.end());
    copy.row_sums.push_back(copy.base->sums[context]);
    copy.row_predicted.push_back(copy.base->predictions[context]);
    copy.row_context.push_back(static_cast<uint16_t>(context));
    copy.row_slot[context] = slot;
    return slot;
}

void scale_copied_row(RouterWorkingCopy& copy, std::size_t at, int32_t p1) {
    const auto n = static_cast<std::size_t>(copy.base->experts);
    const std::span<int32_t> row(copy.rows.data() + at * n, n);
    scale_row(row);
    copy.row_sums[at] = row_sum(row);
    // Truncation can create new ties, as 11 and 10 both become 9, so the old prediction may no
    // longer hold and p1 may now win.
    copy.row_predicted[at] = static_cast<int8_t>(row_predict(row, p1));
}

// A row is stored at the "]" that closes depth 3 and a plane at the one that closes depth 2.
// Malformed text is not reported here: an unclosed plane is dropped and text without brackets
// gives an empty result, which the shape check in to_router_state then refuses.
RouterCounts parse_router_state(std::string_view text) {
    RouterCounts result;
    std::vector<std::vector<int32_t>> plane;
    std::vector<int32_t> row;
    int64_t depth = 0;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '[') {
            // Drops numerals that stood outside a row, since they are collected in row at any
            // depth.
            if (depth == 2) row.clear();
            ++depth;
            ++i;
        } else if (c == ']') {
            if (depth == 3) {
                plane.push_back(std::move(row));
                // A moved-from vector has no specified content, so it is cleared before reuse.
                row.clear();
            } else if (depth == 2) {
                result.push_back(std::move(plane));
                plane.clear();
            }
            --depth;
            ++i;
        } else if (is_digit(c) || (c == '-' && i + 1 < text.size() && is_digit(text[i + 1]))) {
            std::size_t end = i + 1;
            while (end < text.size() && is_digit(text[end])) ++end;
            int32_t value = 0;
            const auto [ptr, error] = std::from_chars(text.data() + i, text.data() + end, value);
            // 2147483648 ends here, while -2147483648 still fits.
            if (error != std::errc{} || ptr != text.data() + end) throw std::out_of_range("stoi argument out of range");
            row.push_back(value);
            i = end;
        } else {
            ++i;
        }
    }
    return result;
}

// The shape is checked before flattening because router_state_from_counts sees only the total:
// with 2 experts, rows of 3, 1, 2 and 2 counts also make 8, and would shift counts into the wrong
// rows.
RouterState to_router_state(const RouterCounts& counts, int32_t experts, std::string_view origin) {
    if (const std::string found = describe_shape(counts, experts); !found.empty()) {
        throw std::invalid_argument("Router state '" + std::string(origin) + "' is not a " + std::to_string(experts) +
                                    " x " + std::to_string(experts) + " x " + std::to_string(experts) +
                                    " table: found " + found);
    }
    const auto n = static_cast<std::size_t>(experts);
    std::vector<int32_t> flat;
    flat.reserve(n * n * n);
    for (const auto& plane : counts) {
        for (const auto& row : plane) flat.insert(flat.end(), row.begin(), row.end());
    }
    return router_state_from_counts(experts, std::move(flat));
}

std::string format_router_state(const RouterState& state) {
    const auto n = static_cast<std::size_t>(state.experts);
    std::string out;
    // An estimate of the length only; longer counts make the string grow.
    out.reserve(state.counts.size() * 3 + 4 * n * n);
    out += '[';
    for (std::size_t p2 = 0; p2 < n; ++p2) {
        if (p2 > 0) out += ',';
        out += '[';
        for (std::size_t p1 = 0; p1 < n; ++p1) {
            if (p1 > 0) out += ',';
            out += '[';
            for (std::size_t e = 0; e < n; ++e) {
                if (e > 0) out += ',';
                out += std::to_string(state.counts[(p2 * n + p1) * n + e]);
            }
            out += ']';
        }
        out += ']';
    }
    out += ']';
    return out;
}

void save_router_state(const RouterState& state, const std::string& path) {
    std::string shown_path;
    for (const char c : path) {
        if (c == '\0') {
            shown_path += "\\x00";  // what() ends at a NUL
        } else {
            shown_path += c;
        }
    }
    const std::runtime_error failure("Cannot write router state to: " + shown_path);
    // Opening would cut a path at its first NUL and write to another file.
    if (path.find('\0') != std::string::npos) throw failure;
    // Formatted before the file is opened, so running out of memory here leaves the old file
    // intact.
    const std::string text = format_router_state(state);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file.is_open()) throw failure;
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // close flushes, and fails when the flush or the close itself does.
    file.close();
    // The stream's error bits stay set, so this also catches a failed write.
    if (file.fail()) {
        // Opening truncated the file, so what is left holds nothing of its old
        // content, only a cut table. A device, a pipe or a link is left alone.
        std::error_code error;
        // symlink_status looks at a link itself, not its target. The error_code forms keep a
        // failed lookup or removal from replacing the exception thrown below.
        if (std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::regular) {
            std::filesystem::remove(path, error);
        }
        throw failure;
    }
}

// Only a missing result from read_whole_file leads to the embedded table. A file that was read but
// is empty or misshapen throws with its path in the message, so a damaged table is not silently
// replaced.
RouterState load_router_state(const std::string& path) {
    const std::optional<std::string> text = read_whole_file(path);
    if (!text) {
        std::cerr << "[WARN] Router state '" << path << "' not found on disk. Loading embedded router state from memory.\n";
        return to_router_state(parse_router_state(embedded_router_state), EXPERT_COUNT, "<embedded>");
    }
    return to_router_state(parse_router_state(*text), EXPERT_COUNT, path);
}

}  // namespace tavrin
