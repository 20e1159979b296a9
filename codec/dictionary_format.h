// The tavrin dictionary file (doc/dictionary_format.md): a header, then a
// vocabulary section, an optional router section and a primer section, each
// followed by its CRC-32C. This file reads and writes those bytes and checks
// everything that can be checked without the embedded assets: what the
// vocabulary's items mean, and what the packed texts hold, is the engine's
// business (engine/dictionary.h).
//
// Read me first:
// - Every fixed-size integer is little-endian; every other number is an
//   unsigned LEB128 varint of at most 10 bytes, with no redundant high byte.
// - The section sizes are checked against the bytes present and every
//   count against its limit before anything is reserved, so that a reader
//   never holds more than a valid file of the same size could need.
// - The checks throw std::invalid_argument (ValueError in Python) with a
//   message that begins "tavrin dictionary: " and names what failed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// "\xB7TVD": like the tavrin file's "\xB7TVR", it starts no UTF-8 or ASCII
// text, and it differs from it in the last byte, so neither kind of file
// passes for the other.
inline constexpr std::array<unsigned char, 4> DICTIONARY_MAGIC = {0xB7, 'T', 'V', 'D'};
inline constexpr uint8_t DICTIONARY_VERSION = 1;
inline constexpr std::size_t DICTIONARY_HEADER_SIZE = 40;

// The limits bound what loading a file costs, whatever the file's own size
// (doc/dictionary_format.md gives the figures): coding the primer once at
// load takes time and memory in proportion to its bytes, and building the
// vocabulary in proportion to its entries and their text. Each is capped
// where the costliest text of that size, with the other parts at their
// limits too, still loads within the loading bound. A trained primer
// packs to about a third of its bytes, so the primer's limit is reached by a
// budget of some 250 to 300 KB; a vocabulary trained by tavrin holds at most
// some 68,000 entries and a few tens of KB of new text.
inline constexpr uint64_t MAX_PRIMER_SIZE = uint64_t{768} << 10;  // 768 KiB
inline constexpr uint64_t MAX_NEW_ENTRIES_SIZE = uint64_t{1} << 20;  // 1 MiB, the new entries joined
// A packed text may declare at most this many bytes per packed byte. Real
// text packs to about a third; the limit lets a reader refuse a section that
// announces megabytes in a handful of bytes before it decodes anything.
inline constexpr uint64_t MAX_PACKING_RATIO = 256;
// The most entries a vocabulary may have: about twice the embedded
// vocabulary's. A stream could index 32 experts of 32,768 ids, but every
// entry costs a load time and memory (see above).
inline constexpr uint64_t MAX_DICTIONARY_ENTRIES = uint64_t{1} << 17;
// The router table: 32 x 32 x 32 counts.
inline constexpr std::size_t DICTIONARY_ROUTER_COUNTS = 32 * 32 * 32;

// How a text section holds its text.
enum class TextPacking : uint8_t {
    STORED = 0,  // the bytes themselves
    STREAM = 1,  // a bare tavrin stream made with the embedded assets
};

// A text as a section holds it; bytes borrows from the file.
struct PackedText {
    TextPacking packing = TextPacking::STORED;
    uint64_t size = 0;  // of the text: at most MAX_PRIMER_SIZE or MAX_NEW_ENTRIES_SIZE
    std::string_view bytes;
};

// A vocabulary item: the next new entry, or an entry of the embedded vocabulary.
inline constexpr uint32_t NEW_ENTRY = 0;
// The item that names embedded entry `id`.
constexpr uint32_t embedded_item(uint32_t id) { return id + 1; }

// A run of embedded ids left out of the vocabulary: first .. first + count - 1.
struct DroppedRun {
    uint32_t first = 0;
    uint32_t count = 0;
};

// The vocabulary as differences from the embedded one (the engine gives them
// their meaning): the head items in id order, the dropped embedded ids, and
// the new entries' text (their texts joined by line feeds, in the order the
// NEW_ENTRY items take them).
struct VocabularyChanges {
    std::vector<uint32_t> head;       // NEW_ENTRY or embedded_item(id)
    std::vector<DroppedRun> dropped;  // ascending, apart, not empty
    PackedText new_entries;
};

struct DictionarySections {
    uint64_t asset_id = 0;       // of the embedded assets the sections were made against
    uint64_t dictionary_id = 0;  // as the writer worked it out (engine/dictionary.h)
    VocabularyChanges vocabulary;
    std::optional<std::vector<int32_t>> router_counts;  // DICTIONARY_ROUTER_COUNTS, [p2][p1][e]; none: all ones
    PackedText primer;
};

// Throws std::invalid_argument("tavrin dictionary: " + what) unless ok: the
// one check every value read from a dictionary goes through.
void require_dictionary(bool ok, std::string_view what);

// The file's bytes. The sections' values must be within the limits above.
std::string write_dictionary(const DictionarySections& sections);

// Reads and checks a whole file: the magic, the version, the reserved bytes,
// the header checksum, the section sizes against the file's size, each
// section's checksum, every varint and count against its limit, a packed
// text's size against its packed bytes, and that each section ends where its
// last value does. The texts borrow from bytes.
DictionarySections read_dictionary(std::string_view bytes);

}  // namespace tavrin
