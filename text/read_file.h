#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace tavrin {

// The whole content of the file at path, read byte for byte; nothing when it
// cannot be opened for reading. A directory counts as a file that cannot be
// opened, although an ifstream would open one on Linux; so does a path that
// holds a NUL, which names no file (opening it would cut it at the NUL).
inline std::optional<std::string> read_whole_file(const std::string& path) {
    if (path.find('\0') != std::string::npos) return std::nullopt;
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) return std::nullopt;
    return std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace tavrin
