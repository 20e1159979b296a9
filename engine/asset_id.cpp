/*
 * Feeds a vocabulary and a router table field by field into a CRC-64 and returns the checksum.
 * Both public functions start from a fresh Crc64 and run it through add_assets, so the input of a
 * dictionary's identifier begins with the same bytes as that of the asset identifier and then goes
 * on with the primer.
 */
#include "engine/asset_id.h"

#include <array>

#include <boost/crc.hpp>

namespace tavrin {
namespace {

using Crc64 = boost::crc_optimal<64, 0x42F0E1EBA9EA3693, ~uint64_t{0}, ~uint64_t{0}, true, true>;

void add_u32(Crc64& crc, uint32_t value) {
    // Shifts, rather than a copy of the integer's memory, give the same bytes on hosts of either
    // byte order: 0x01020304 goes in as 04 03 02 01.
    const std::array<unsigned char, 4> bytes = {
        static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    crc.process_bytes(bytes.data(), bytes.size());
}

void add_assets(Crc64& crc, const Vocabulary& vocab, const RouterState& router) {
    add_u32(crc, static_cast<uint32_t>(vocab.expert_count));
    add_u32(crc, static_cast<uint32_t>(vocab.expert_capacity));
    const EntryTexts& entries = *vocab.id_to_token;
    add_u32(crc, static_cast<uint32_t>(entry_count(entries)));
    for (std::size_t id = 0; id < entry_count(entries); ++id) {
        const std::string_view entry = entry_text(entries, id);
        // The length keeps entry boundaries in the checksum: without it "ab", "c" and "a", "bc"
        // would feed the same bytes.
        add_u32(crc, static_cast<uint32_t>(entry.size()));
        crc.process_bytes(entry.data(), entry.size());
    }
    add_u32(crc, static_cast<uint32_t>(router.experts));
    for (const int32_t count : router.counts) add_u32(crc, static_cast<uint32_t>(count));
}

}  // namespace

uint64_t compute_asset_id(const Vocabulary& vocab, const RouterState& router) {
    Crc64 crc;
    add_assets(crc, vocab, router);
    return crc.checksum();
}

uint64_t compute_dictionary_id(const Vocabulary& vocab, const RouterState& router, std::string_view primer) {
    Crc64 crc;
    add_assets(crc, vocab, router);
    const uint64_t size = primer.size();
    add_u32(crc, static_cast<uint32_t>(size));
    add_u32(crc, static_cast<uint32_t>(size >> 32));
    crc.process_bytes(primer.data(), primer.size());
    return crc.checksum();
}

}  // namespace tavrin
