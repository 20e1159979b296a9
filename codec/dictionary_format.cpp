/*
 * Turns the sections of a dictionary into one byte string and back. The writer builds each section
 * on its own, puts their sizes in a checksummed header, then appends each section followed by its
 * own checksum. The reader goes the other way in stages: magic, size, version and header checksum,
 * then the exact total length, then the section checksums, and only then the values inside.
 * Numbers inside sections are variable-length and read through a bounds-checked cursor, while
 * header fields and checksums have fixed width. Reader and writer must change together, since
 * section order and field offsets are implied by the code on both sides.
 */
#include "codec/dictionary_format.h"

#include <algorithm>
#include <stdexcept>

#include "codec/file_format.h"
#include "codec/little_endian.h"

namespace tavrin {
namespace {

// Writes seven bits per byte, lowest group first, with the top bit set on all bytes but the last.
// 300 becomes 0xAC 0x02, and zero still takes one byte. This is the shortest form, the one form
// that SectionReader::varint accepts.
void put_varint(std::string& out, uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// The router's counts are zigzag coded after taking one away, so that the
// usual counts (small and positive) take a byte and a one takes nothing but
// its share of a run.
uint64_t zigzag(int64_t value) {
    // The right shift gives 0 for a non-negative value and all ones for a negative one, so the xor
    // flips the bits of negatives only: 0, -1, 1, -2 become 0, 1, 2, 3. Shifting as unsigned
    // avoids overflow of a signed value.
    return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}
// Inverse of zigzag: the low bit holds the sign, and negating it gives the mask that flips the
// rest. 3 gives 1 ^ -1 = -2.
int64_t unzigzag(uint64_t value) { return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1); }

// Reads the values of one section, whose name every message carries.
struct SectionReader {
    std::string_view bytes;
    std::string_view name;
    // Offset of the next unread byte. It never passes bytes.size(), so callers can subtract it
    // from the size without wrapping.
    std::size_t at = 0;

    void require(bool ok, std::string_view what) const {
        require_dictionary(ok, std::string(name) + " section: " + std::string(what));
    }

    // Reads what put_varint wrote and throws on a value that is cut short, too large or not in its
    // shortest form. The check of the tenth byte also ends the loop, because a byte of at most 1
    // has no continuation bit, so the shift never goes beyond 63.
    uint64_t varint(std::string_view what) {
        uint64_t value = 0;
        for (int shift = 0;; shift += 7) {
            require(at < bytes.size(), "ends inside " + std::string(what));
            const auto byte = static_cast<unsigned char>(bytes[at++]);
            // The tenth byte may hold only the top bit of 64.
            require(shift < 63 || byte <= 1, std::string(what) + " does not fit 64 bits");
            value |= uint64_t{byte & 0x7Fu} << shift;
            if ((byte & 0x80) == 0) {
                // A final zero byte adds nothing to the value, so 0x80 0x00 is refused as a
                // spelling of 0. Each value thus has exactly one encoding; a lone zero byte is the
                // valid zero.
                require(byte != 0 || shift == 0, std::string(what) + " has a redundant high byte");
                return value;
            }
        }
    }

    // The limit is inclusive. Callers rely on it to bound a value before they reserve memory or do
    // sums with it.
    uint64_t varint_up_to(uint64_t limit, std::string_view what) {
        const uint64_t value = varint(what);
        require(value <= limit, std::string(what) + " " + std::to_string(value) + " exceeds the limit " +
                                    std::to_string(limit));
        return value;
    }

    // Takes all that is left and moves the cursor to the end, so a section that finishes with this
    // call has no trailing bytes to check for.
    std::string_view rest() {
        const std::string_view tail = bytes.substr(at);
        at = bytes.size();
        return tail;
    }

    void require_end() const { require(at == bytes.size(), "holds bytes after its last value"); }
};

// The length of the packed bytes is not written, only the size of the text, so this must be the
// last thing in its section. The packing goes out as a raw byte, which reads back as a varint
// because the accepted values, 0 and 1, are below 0x80.
void write_text(std::string& out, const PackedText& text) {
    out.push_back(static_cast<char>(text.packing));
    put_varint(out, text.size);
    out.append(text.bytes);
}

// The packing, the text's size (at most max_size) and the packed bytes,
// which run to the section's end.
PackedText read_text(SectionReader& in, std::string_view what, uint64_t max_size) {
    PackedText text;
    const uint64_t packing = in.varint(std::string(what) + " packing");
    in.require(packing <= 1, std::string(what) + " packing " + std::to_string(packing) + " is unknown");
    text.packing = static_cast<TextPacking>(packing);
    text.size = in.varint_up_to(max_size, std::string(what) + " size");
    text.bytes = in.rest();
    if (text.packing == TextPacking::STORED) {
        in.require(text.bytes.size() == text.size, std::string(what) + " size " + std::to_string(text.size) +
                                                       " is not the " + std::to_string(text.bytes.size()) +
                                                       " bytes stored");
    } else {
        // The empty text is stored: its stream would be no bytes at all.
        in.require(text.size > 0, std::string(what) + " is a stream of nothing");
        // Limits the claimed size by the bytes really present, so a few bytes cannot announce a
        // huge text. It also refuses a packed text with no bytes, since its size is above zero
        // here.
        in.require(text.size <= MAX_PACKING_RATIO * text.bytes.size(),
                   std::string(what) + " size " + std::to_string(text.size) + " is more than " +
                       std::to_string(MAX_PACKING_RATIO) + " times its " + std::to_string(text.bytes.size()) +
                       " packed bytes");
    }
    return text;
}

// Expects dropped runs in ascending order, apart from each other and with a count of at least one;
// otherwise the unsigned subtractions wrap. Runs {5, 3} and {10, 1} are written as gap 5, length
// 2, then gap 2 (from id 8), length 0.
std::string write_vocabulary(const VocabularyChanges& changes) {
    std::string out;
    put_varint(out, changes.head.size());
    for (const uint32_t item : changes.head) put_varint(out, item);
    put_varint(out, changes.dropped.size());
    uint64_t next = 0;  // the first id after the previous run
    for (const DroppedRun& run : changes.dropped) {
        put_varint(out, run.first - next);
        put_varint(out, run.count - 1);
        next = uint64_t{run.first} + run.count;
    }
    write_text(out, changes.new_entries);
    return out;
}

VocabularyChanges read_vocabulary(std::string_view bytes) {
    SectionReader in{bytes, "vocabulary"};
    VocabularyChanges changes;
    // Every item takes a byte at least, so the count is also bounded by the
    // section's size before anything is reserved.
    const uint64_t items = in.varint_up_to(MAX_DICTIONARY_ENTRIES, "item count");
    in.require(items <= bytes.size() - in.at, "item count " + std::to_string(items) + " exceeds its bytes");
    changes.head.reserve(items);
    for (uint64_t i = 0; i < items; ++i) {
        changes.head.push_back(static_cast<uint32_t>(in.varint_up_to(MAX_DICTIONARY_ENTRIES, "item")));
    }
    const uint64_t runs = in.varint_up_to(MAX_DICTIONARY_ENTRIES, "dropped run count");
    // A run takes two varints, so at least two bytes, hence the division before anything is
    // reserved.
    in.require(runs <= (bytes.size() - in.at) / 2, "dropped run count " + std::to_string(runs) + " exceeds its bytes");
    changes.dropped.reserve(runs);
    uint64_t next = 0;
    for (uint64_t i = 0; i < runs; ++i) {
        // The sums are made in 64 bits and next never exceeds MAX_DICTIONARY_ENTRIES, so they are
        // checked before they are narrowed to 32 bits.
        const uint64_t first = next + in.varint_up_to(MAX_DICTIONARY_ENTRIES, "dropped run gap");
        const uint64_t count = 1 + in.varint_up_to(MAX_DICTIONARY_ENTRIES, "dropped run length");
        in.require(first + count <= MAX_DICTIONARY_ENTRIES, "dropped run past the largest id");
        // Runs that touch would be one run: the writer joins them.
        in.require(i == 0 || first > next, "dropped runs touch");
        changes.dropped.push_back({static_cast<uint32_t>(first), static_cast<uint32_t>(count)});
        next = first + count;
    }
    changes.new_entries = read_text(in, "new entries", MAX_NEW_ENTRIES_SIZE);
    return changes;
}

// Alternates a run of ones with one count that is not one. The counts 1, 1, 3, 1 become 2, 3, 1:
// two ones, then 3 as zigzag(2) - 1, then the last one. Counts of one never reach the zigzag line,
// where they would give 0 - 1 and wrap.
std::string write_router(const std::vector<int32_t>& counts) {
    std::string out;
    uint64_t ones = 0;
    for (const int32_t count : counts) {
        if (count == 1) {
            ++ones;
            continue;
        }
        put_varint(out, ones);
        put_varint(out, zigzag(int64_t{count} - 1) - 1);
        ones = 0;
    }
    // A table that ends in another count gets no closing run, as the reader stops once its table
    // is full. A table of ones alone still writes its run, so only an empty table gives an empty
    // section.
    if (ones > 0) put_varint(out, ones);
    return out;
}

std::vector<int32_t> read_router(std::string_view bytes) {
    SectionReader in{bytes, "router"};
    std::vector<int32_t> counts;
    counts.reserve(DICTIONARY_ROUTER_COUNTS);
    while (counts.size() < DICTIONARY_ROUTER_COUNTS) {
        // Limiting the run to the places left keeps the insert from growing the table past
        // DICTIONARY_ROUTER_COUNTS.
        const uint64_t ones = in.varint_up_to(DICTIONARY_ROUTER_COUNTS - counts.size(), "run of ones");
        counts.insert(counts.end(), ones, 1);
        if (counts.size() == DICTIONARY_ROUTER_COUNTS) break;
        const uint64_t coded = in.varint("count");
        // A coarse bound that keeps coded + 1 from wrapping to zero; the exact 32-bit range is
        // checked after decoding. INT32_MIN needs it this wide, as it is coded as 2^32.
        in.require(coded < (uint64_t{1} << 33) - 1, "count does not fit 32 bits");
        // Undoes both shifts of the writer: coded 3 gives unzigzag(4) + 1 = 3. Since coded + 1 is
        // never zero, a count of one cannot come out here and has to be part of a run.
        const int64_t count = unzigzag(coded + 1) + 1;
        in.require(count >= INT32_MIN && count <= INT32_MAX, "count " + std::to_string(count) + " does not fit 32 bits");
        counts.push_back(static_cast<int32_t>(count));
    }
    in.require_end();
    return counts;
}

std::string write_primer(const PackedText& primer) {
    std::string out;
    write_text(out, primer);
    return out;
}

// Appends a section and its checksum.
void append_section(std::string& out, std::string_view section) {
    out.append(section);
    put_le(out, crc32c(section));
}

}  // namespace

// Throws std::invalid_argument with a common prefix. SectionReader::require goes through it too,
// so damage found in the header and in a section reaches the caller as the same type.
void require_dictionary(bool ok, std::string_view what) {
    if (!ok) throw std::invalid_argument("tavrin dictionary: " + std::string(what));
}

std::string write_dictionary(const DictionarySections& sections) {
    const std::string vocabulary = write_vocabulary(sections.vocabulary);
    const std::string router = sections.router_counts ? write_router(*sections.router_counts) : std::string();
    const std::string primer = write_primer(sections.primer);

    std::string out(DICTIONARY_MAGIC.begin(), DICTIONARY_MAGIC.end());
    out.push_back(static_cast<char>(DICTIONARY_VERSION));
    out.append(3, '\0');  // reserved
    put_le(out, sections.asset_id);
    put_le(out, sections.dictionary_id);
    put_le(out, static_cast<uint32_t>(vocabulary.size()));
    put_le(out, static_cast<uint32_t>(router.size()));
    put_le(out, static_cast<uint32_t>(primer.size()));
    // The checksum is computed before put_le appends it, so it covers every header byte ahead of
    // it, the section sizes included.
    put_le(out, crc32c(out));
    append_section(out, vocabulary);
    // An empty router section is left out together with its checksum, and its zero size in the
    // header tells the reader so. An empty table therefore reads back as no table.
    if (!router.empty()) append_section(out, router);
    append_section(out, primer);
    return out;
}

DictionarySections read_dictionary(std::string_view bytes) {
    // Empty input passes the magic comparison, with nothing to compare, and is then reported as a
    // truncated header.
    const std::size_t magic_bytes = std::min(bytes.size(), DICTIONARY_MAGIC.size());
    // Bytes that stop inside the magic but match it as far as they go are a
    // truncated dictionary, not something else.
    require_dictionary(std::equal(DICTIONARY_MAGIC.begin(), DICTIONARY_MAGIC.begin() + magic_bytes, bytes.begin(),
                                  [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }),
                       "not a tavrin dictionary (no magic number)");
    require_dictionary(bytes.size() >= DICTIONARY_HEADER_SIZE,
                       "truncated header (" + std::to_string(bytes.size()) + " of " +
                           std::to_string(DICTIONARY_HEADER_SIZE) + " bytes)");
    // Checked ahead of the header checksum, so that another version is named as such whatever the
    // rest of its header holds.
    const auto version = static_cast<unsigned char>(bytes[4]);
    require_dictionary(version == DICTIONARY_VERSION, "format version " + std::to_string(version) +
                                                          " is not supported (this reader knows version " +
                                                          std::to_string(DICTIONARY_VERSION) + ")");
    const std::size_t header_body = DICTIONARY_HEADER_SIZE - 4;
    require_dictionary(get_le<uint32_t>(bytes, header_body) == crc32c(bytes.substr(0, header_body)),
                       "header checksum mismatch");
    require_dictionary(bytes[5] == 0 && bytes[6] == 0 && bytes[7] == 0, "reserved header bytes are not zero");

    DictionarySections sections;
    sections.asset_id = get_le<uint64_t>(bytes, 8);
    sections.dictionary_id = get_le<uint64_t>(bytes, 16);
    // Widened to 64 bits so that adding three 32-bit sizes and the checksums cannot wrap and slip
    // past the length checks.
    const uint64_t vocabulary_size = get_le<uint32_t>(bytes, 24);
    const uint64_t router_size = get_le<uint32_t>(bytes, 28);
    const uint64_t primer_size = get_le<uint32_t>(bytes, 32);
    const uint64_t expected = DICTIONARY_HEADER_SIZE + vocabulary_size + 4 + (router_size > 0 ? router_size + 4 : 0) +
                              primer_size + 4;
    require_dictionary(bytes.size() >= expected, "truncated: the header announces " + std::to_string(expected) +
                                                     " bytes, the data holds " + std::to_string(bytes.size()));
    // With the length exactly as announced, the section reads below stay inside the input.
    require_dictionary(bytes.size() == expected, "bytes after the end of the dictionary (" +
                                                     std::to_string(bytes.size() - expected) + ")");

    std::size_t at = DICTIONARY_HEADER_SIZE;
    // Checksums first, all of them, so that damage anywhere is named as damage
    // rather than as whatever value it happens to spoil.
    auto section = [&](uint64_t size, std::string_view name) {
        // Each call starts where the previous one ended, so the calls must follow the order in
        // which write_dictionary appended the sections.
        const std::string_view body = bytes.substr(at, size);
        require_dictionary(get_le<uint32_t>(bytes, at + size) == crc32c(body),
                           std::string(name) + " section checksum mismatch");
        at += size + 4;
        return body;
    };
    const std::string_view vocabulary = section(vocabulary_size, "vocabulary");
    const std::string_view router = router_size > 0 ? section(router_size, "router") : std::string_view();
    const std::string_view primer = section(primer_size, "primer");

    sections.vocabulary = read_vocabulary(vocabulary);
    if (router_size > 0) sections.router_counts = read_router(router);
    SectionReader primer_in{primer, "primer"};
    // The text takes the rest of the section, so no require_end is needed, unlike for the router.
    sections.primer = read_text(primer_in, "primer", MAX_PRIMER_SIZE);
    return sections;
}

}  // namespace tavrin
