// Fixed-width little-endian integers, as the file and dictionary formats
// store them.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

#include <boost/endian/conversion.hpp>

namespace tavrin {

// Appends value's sizeof(T) bytes, least significant first.
template <std::unsigned_integral T>
void put_le(std::string& out, T value) {
    std::array<unsigned char, sizeof(T)> bytes{};
    boost::endian::endian_store<T, sizeof(T), boost::endian::order::little>(bytes.data(), value);
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The T stored at bytes[offset], which must hold sizeof(T) bytes from there.
template <std::unsigned_integral T>
T get_le(std::string_view bytes, std::size_t offset) {
    return boost::endian::endian_load<T, sizeof(T), boost::endian::order::little>(
        reinterpret_cast<const unsigned char*>(bytes.data() + offset));
}

}  // namespace tavrin
