// The tavrin file format (doc/file_format.md): members of a header, block
// records each holding a bare tavrin stream, and an end record. This file
// reads and writes the fixed-size records and checks every value a record
// holds; it knows nothing of how a block's stream is coded.
//
// Read me first:
// - Every integer is little-endian, whatever the machine.
// - Every record ends with a CRC-32C of its other bytes, so a damaged size is
//   caught before it is used; a block's text has its own CRC-32C, checked
//   after decoding, and the end record holds the member's content size and a
//   CRC-32C of its whole content, which catch lost or reordered blocks.
// - The checks throw std::invalid_argument (ValueError in Python) with a
//   message that begins "tavrin file: " and names what failed; input that
//   ends inside a member throws TruncatedFile, one kind of it. A record is
//   checked whole (its checksum) before its sizes are used, so input that
//   ends before what a checked record announces was cut, not damaged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/crc.hpp>

namespace tavrin {

// CRC-32C (Castagnoli): reflected polynomial 0x1EDC6F41, initial value and
// final xor all ones. The check value of "123456789" is 0xE3069283.
using Crc32c = boost::crc_optimal<32, 0x1EDC6F41, 0xFFFFFFFF, 0xFFFFFFFF, true, true>;

uint32_t crc32c(std::string_view bytes);

// "\xB7TVR": 0xB7 is a UTF-8 continuation byte, so no UTF-8 text, and no
// ASCII one, starts with the magic.
inline constexpr std::array<unsigned char, 4> FILE_MAGIC = {0xB7, 'T', 'V', 'R'};
inline constexpr uint8_t FILE_VERSION = 1;

inline constexpr std::size_t MEMBER_HEADER_SIZE = 24;
inline constexpr std::size_t BLOCK_RECORD_SIZE = 16;  // a block header and the end record alike

// The largest maximum block size a header may declare. A decoder holds at
// most one compressed and one decoded block of this size per thread.
inline constexpr uint32_t MAX_BLOCK_SIZE_LIMIT = uint32_t{1} << 26;  // 64 MiB
inline constexpr uint32_t DEFAULT_BLOCK_SIZE = uint32_t{1} << 22;    // 4 MiB

// The largest compressed size a block of block_size bytes may declare: a bare
// stream is at most a few bytes over 1.3 times its text, even for random
// bytes, so twice the text plus 1 KiB leaves a wide margin. It fits 32 bits
// for every block size up to MAX_BLOCK_SIZE_LIMIT.
constexpr uint32_t max_compressed_size(uint32_t block_size) { return 2 * block_size + 1024; }

// Header byte 5: bit 0 says that the identifier is a dictionary's; the other
// bits are reserved and zero.
inline constexpr uint8_t FLAG_DICTIONARY = 0x01;

struct MemberHeader {
    uint32_t max_block_size = 0;  // 1 .. MAX_BLOCK_SIZE_LIMIT
    // Without dictionary, the asset identifier of the vocabulary and router
    // table that made the member; with it, the identifier of the dictionary
    // whose primed state every block's stream starts from.
    uint64_t asset_id = 0;
    bool dictionary = false;
};

// A block record, or the end record when original_size is 0.
struct BlockRecord {
    uint32_t original_size = 0;    // the block's text: 1 .. max_block_size; 0 marks the end record
    uint32_t compressed_size = 0;  // its bare stream: 1 .. max_compressed_size(max_block_size)
    uint32_t text_crc = 0;         // CRC-32C of the block's text
    uint64_t content_size = 0;     // end record only: the member's text size
    uint32_t content_crc = 0;      // end record only: CRC-32C of the member's text
};

// The end record is longer than a block header: its fields follow the zero.
inline constexpr std::size_t END_RECORD_SIZE = 20;

// Throws std::invalid_argument("tavrin file: " + what) unless ok: the one
// check every value read from a file goes through.
void require_file(bool ok, std::string_view what);

// A file cut short: its input ended inside a member (tavrin.TruncatedFileError,
// both a ValueError and an EOFError, in Python). Everything that catches the
// file checks' std::invalid_argument catches it too.
struct TruncatedFile : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// Throws TruncatedFile("tavrin file: " + what) unless ok: the check that the
// input holds whole what it began, made once no more input can come.
void require_whole(bool ok, std::string_view what);

// Whether bytes (of any length) could be the start of a member: every byte
// present matches the magic.
bool starts_like_member(std::string_view bytes);

std::string write_member_header(const MemberHeader& header);
// Reads the header at the start of bytes, which holds at least
// MEMBER_HEADER_SIZE bytes, and checks the magic, the version, the checksum,
// the flags and reserved bytes, and the maximum block size.
MemberHeader read_member_header(std::string_view bytes);

std::string write_block_record(const BlockRecord& block);
std::string write_end_record(uint64_t content_size, uint32_t content_crc);

// The size of the record that starts bytes: BLOCK_RECORD_SIZE or, when its
// first four bytes are zero, END_RECORD_SIZE. bytes holds at least 4 bytes.
std::size_t record_size(std::string_view bytes);

// Reads and checks the record (block number `index`, counted from 1, or the
// end record) at the start of bytes, which holds record_size(bytes) bytes:
// its checksum, and a block's sizes against the header's limits.
BlockRecord read_block_record(std::string_view bytes, const MemberHeader& header, uint64_t index);

// The checksum of a member's content: CRC-32C of its block checksums in
// order, each as four little-endian bytes.
void add_block_checksum(Crc32c& content_crc, uint32_t text_crc);

// The messages every reader of files gives (after "tavrin file: "): bytes
// after member `members` that do not start another; a file that stops inside
// member number `member` (counted from 1), before its header is whole or
// after `blocks` of its blocks.
std::string not_a_member_after(uint64_t members);
std::string truncated_member(uint64_t member, bool header_whole, uint64_t blocks);
// An end record whose content size is not that of the member's blocks.
std::string content_size_mismatch(uint64_t recorded, uint64_t blocks_hold);

// The asset identifier as the files and Python show it: 16 hexadecimal digits.
std::string asset_id_hex(uint64_t asset_id);

}  // namespace tavrin
