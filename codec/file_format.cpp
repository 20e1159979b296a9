/*
 * Builds and parses the fixed-size records that frame a member, and words the errors for input
 * that fails a check. Each writer appends its fields through put_le and then seals the bytes; the
 * matching reader cuts its input to one record, verifies the seal and then tests the values. A
 * block is read with the limits of the header read before it, so the header must come first. No
 * state is kept between calls: the caller carries the header, the block number and the running
 * content checksum.
 */
#include "codec/file_format.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "codec/little_endian.h"

namespace tavrin {
namespace {

// Appends the CRC-32C of everything out holds so far.
void seal(std::string& out) { put_le(out, crc32c(out)); }

// The record must be cut to its exact size first, because the stored checksum is taken from its
// last four bytes; under four bytes, the subtraction would wrap.
bool sealed(std::string_view record) {
    const std::size_t body = record.size() - 4;
    return get_le<uint32_t>(record, body) == crc32c(record.substr(0, body));
}

}  // namespace

uint32_t crc32c(std::string_view bytes) {
    Crc32c crc;
    crc.process_bytes(bytes.data(), bytes.size());
    return crc.checksum();
}

void require_file(bool ok, std::string_view what) {
    if (!ok) throw std::invalid_argument("tavrin file: " + std::string(what));
}

void require_whole(bool ok, std::string_view what) {
    if (!ok) throw TruncatedFile("tavrin file: " + std::string(what));
}

void add_block_checksum(Crc32c& content_crc, uint32_t text_crc) {
    // Feeds the low byte first whatever the machine's byte order: 0x11223344 goes in as 44, 33,
    // 22, 11.
    for (int shift = 0; shift < 32; shift += 8) content_crc.process_byte(static_cast<unsigned char>(text_crc >> shift));
}

std::string not_a_member_after(uint64_t members) {
    return "the data after member " + std::to_string(members) + " is not a tavrin member";
}

std::string truncated_member(uint64_t member, bool header_whole, uint64_t blocks) {
    // The first member goes unnumbered, so a file of one member reads "truncated after block 3 (no
    // end record)", while a second one adds "in member 2".
    const std::string where = member > 1 ? " in member " + std::to_string(member) : std::string();
    if (!header_whole) return "truncated header" + where;
    return "truncated" + where + " after block " + std::to_string(blocks) + " (no end record)";
}

std::string content_size_mismatch(uint64_t recorded, uint64_t blocks_hold) {
    return "content size mismatch (the end record says " + std::to_string(recorded) + ", the blocks hold " +
           std::to_string(blocks_hold) + ")";
}

bool starts_like_member(std::string_view bytes) {
    // Empty input compares zero bytes and passes, so a true result doesn't promise that the whole
    // magic is there.
    const std::size_t n = std::min(bytes.size(), FILE_MAGIC.size());
    // Where char is signed, 0xB7 reads as -73 and would never equal 183 without the cast.
    return std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n), FILE_MAGIC.begin(),
                      [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

std::string write_member_header(const MemberHeader& header) {
    std::string out(FILE_MAGIC.begin(), FILE_MAGIC.end());
    out.push_back(static_cast<char>(FILE_VERSION));
    out.push_back(static_cast<char>(header.dictionary ? FLAG_DICTIONARY : 0));
    out.append(2, '\0');  // reserved
    put_le(out, header.max_block_size);
    put_le(out, header.asset_id);
    seal(out);
    return out;
}

MemberHeader read_member_header(std::string_view bytes) {
    bytes = bytes.substr(0, MEMBER_HEADER_SIZE);
    require_file(starts_like_member(bytes), "not a tavrin file (no magic number)");
    const auto version = static_cast<unsigned char>(bytes[4]);
    // Tested before the checksum, so a header of another version is reported as such even if its
    // layout or seal differs.
    require_file(version == FILE_VERSION,
                  "format version " + std::to_string(version) + " is not supported (this reader knows version " +
                      std::to_string(FILE_VERSION) + ")");
    require_file(sealed(bytes), "header checksum mismatch");
    const auto flags = static_cast<unsigned char>(bytes[5]);
    require_file((flags & ~FLAG_DICTIONARY) == 0 && bytes[6] == 0 && bytes[7] == 0,
                 "reserved header bytes are not zero");
    MemberHeader header{get_le<uint32_t>(bytes, 8), get_le<uint64_t>(bytes, 12), (flags & FLAG_DICTIONARY) != 0};
    require_file(header.max_block_size >= 1 && header.max_block_size <= MAX_BLOCK_SIZE_LIMIT,
                  "maximum block size " + std::to_string(header.max_block_size) + " is outside 1.." +
                      std::to_string(MAX_BLOCK_SIZE_LIMIT));
    return header;
}

// original_size must not be 0 here, since record_size takes four leading zero bytes for an end
// record.
std::string write_block_record(const BlockRecord& block) {
    std::string out;
    put_le(out, block.original_size);
    put_le(out, block.compressed_size);
    put_le(out, block.text_crc);
    seal(out);
    return out;
}

std::string write_end_record(uint64_t content_size, uint32_t content_crc) {
    std::string out;
    put_le(out, uint32_t{0});
    put_le(out, content_size);
    put_le(out, content_crc);
    seal(out);
    return out;
}

std::size_t record_size(std::string_view bytes) {
    // This choice rests on bytes not yet verified; read_block_record then checks the seal over the
    // length chosen.
    return get_le<uint32_t>(bytes, 0) == 0 ? END_RECORD_SIZE : BLOCK_RECORD_SIZE;
}

BlockRecord read_block_record(std::string_view bytes, const MemberHeader& header, uint64_t index) {
    const std::size_t size = record_size(bytes);
    bytes = bytes.substr(0, size);
    BlockRecord block;
    // original_size keeps its default of 0 on this path, which is how the caller tells the end
    // record from a block.
    if (size == END_RECORD_SIZE) {
        require_file(sealed(bytes), "end record checksum mismatch");
        block.content_size = get_le<uint64_t>(bytes, 4);
        block.content_crc = get_le<uint32_t>(bytes, 12);
        return block;
    }
    const std::string name = "block " + std::to_string(index);
    require_file(sealed(bytes), name + " header checksum mismatch");
    block.original_size = get_le<uint32_t>(bytes, 0);
    block.compressed_size = get_le<uint32_t>(bytes, 4);
    block.text_crc = get_le<uint32_t>(bytes, 8);
    // Only the upper limit needs a test, as a size of 0 has already taken the end record's path.
    require_file(block.original_size <= header.max_block_size,
                  name + " size " + std::to_string(block.original_size) + " exceeds the maximum block size " +
                      std::to_string(header.max_block_size));
    require_file(block.compressed_size >= 1 && block.compressed_size <= max_compressed_size(header.max_block_size),
                  name + " compressed size " + std::to_string(block.compressed_size) + " is outside 1.." +
                      std::to_string(max_compressed_size(header.max_block_size)));
    return block;
}

std::string asset_id_hex(uint64_t asset_id) {
    // Sixteen digits and the terminating null; 0x2a gives 000000000000002a.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(asset_id));
    return text;
}

}  // namespace tavrin
