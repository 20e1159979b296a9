// The dictionary loader on arbitrary bytes: each input loads or throws
// std::invalid_argument "tavrin dictionary: ..."; any other exception escapes
// and is reported, and so is every sanitizer finding. A file that loads is
// written again from what it holds: the writer's spelling must load to the
// same vocabulary, table, primer and identifier.
//
// Checksums would stop almost every mutation at the first check, so an input
// whose first byte is even has them made right (for the section sizes its
// header gives) before it is loaded; an odd first byte loads the bytes as
// they are.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "codec/dictionary_format.h"
#include "codec/file_format.h"
#include "engine/dictionary.h"

namespace {

uint32_t get_u32(const std::string& bytes, std::size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

void put_u32(std::string& bytes, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// Every checksum that lies within bytes made right, sections as the header sizes them.
void reseal(std::string& bytes) {
    const std::size_t header = tavrin::DICTIONARY_HEADER_SIZE;
    if (bytes.size() < header) return;
    put_u32(bytes, header - 4, tavrin::crc32c(std::string_view(bytes).substr(0, header - 4)));
    std::size_t at = header;
    for (std::size_t field = 24; field < 36; field += 4) {
        const std::size_t size = get_u32(bytes, field);
        if (size == 0 && field == 28) continue;  // no router section
        if (size > bytes.size() || at + size + 4 > bytes.size()) return;
        put_u32(bytes, at + size, tavrin::crc32c(std::string_view(bytes).substr(at, size)));
        at += size + 4;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) reseal(bytes);

    tavrin::Dictionary dictionary;
    try {
        dictionary = tavrin::load_dictionary(bytes);
    } catch (const std::invalid_argument& error) {
        if (std::string_view(error.what()).rfind("tavrin dictionary: ", 0) != 0) std::abort();
        return 0;
    }
    if (dictionary.bytes != bytes) std::abort();

    const tavrin::Vocabulary& vocab = *dictionary.assets->vocab;
    std::vector<std::string_view> entries;
    for (std::size_t id = 0; id < dictionary.entries; ++id) entries.push_back(tavrin::entry_text(*vocab.id_to_token, id));
    const std::optional<std::vector<int32_t>> counts = dictionary.assets->router->counts;
    const tavrin::Dictionary again = tavrin::load_dictionary(tavrin::make_dictionary_bytes(entries, counts, dictionary.primer));
    if (again.id != dictionary.id || again.primer != dictionary.primer || again.entries != dictionary.entries ||
        again.assets->router->counts != dictionary.assets->router->counts) {
        std::abort();
    }
    for (std::size_t id = 0; id < dictionary.entries; ++id) {
        if (tavrin::entry_text(*again.assets->vocab->id_to_token, id) != entries[id]) std::abort();
    }
    return 0;
}
