/*
 * Walks a file member by member: a header, then block records whose streams are skipped, then an
 * end record. Sizes are summed from the records alone, and each member's sum must match its end
 * record before it joins the totals.
 */
#include "engine/file_listing.h"

#include <algorithm>

#include "codec/file_format.h"

namespace tavrin {

FileListing list_file(const RecordSource& source) {
    FileListing listing;
    while (true) {
        const std::string header = source.read(MEMBER_HEADER_SIZE);
        if (header.empty()) break;
        // Checked before the length, so a short input with the wrong start is reported as foreign,
        // not as truncated.
        require_file(starts_like_member(header), listing.members == 0 ? std::string("not a tavrin file (no magic number)")
                                                                      : not_a_member_after(listing.members));
        const uint64_t member = listing.members + 1;
        require_whole(header.size() == MEMBER_HEADER_SIZE, truncated_member(member, false, 0));
        const MemberHeader read = read_member_header(header);
        listing.members = member;
        std::vector<uint64_t>& ids = read.dictionary ? listing.dictionary_ids : listing.asset_ids;
        if (std::ranges::find(ids, read.asset_id) == ids.end()) ids.push_back(read.asset_id);
        uint64_t blocks = 0;
        uint64_t content_size = 0;
        while (true) {
            // The first four bytes tell how long the record is, since block and end records differ
            // in size.
            std::string record = source.read(4);
            if (record.size() == 4) record += source.read(record_size(record) - 4);
            // The length test comes first, so record_size is not asked about fewer than four
            // bytes.
            require_whole(record.size() >= 4 && record.size() == record_size(record),
                          truncated_member(member, true, blocks));
            const BlockRecord block = read_block_record(record, read, blocks + 1);
            // An original size of 0 marks the end record: after blocks of 100 and 50 bytes it must
            // state 150.
            if (block.original_size == 0) {
                require_file(block.content_size == content_size, content_size_mismatch(block.content_size, content_size));
                break;
            }
            require_whole(source.skip(block.compressed_size) == block.compressed_size,
                          truncated_member(member, true, blocks));
            ++blocks;
            content_size += block.original_size;
        }
        listing.blocks += blocks;
        listing.content_size += content_size;
    }
    return listing;
}

}  // namespace tavrin
