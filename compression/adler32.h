// Adler-32 (RFC 1950): the checksum a zlib stream carries after its Deflate data.
//
//   a = 1 + sum of the bytes, b = sum of the successive values of a, both modulo 65521;
//   the checksum is b << 16 | a. The checksum of no bytes is 1.
//
// Adler32(bytes, count, previous) continues a checksum over more bytes, so data that arrives
// in pieces gives the same result as data in one piece. Only looks at bytes[0, count).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Pressling {

inline constexpr uint32_t kAdler32Initial = 1;

uint32_t Adler32(const uint8_t* bytes, std::size_t count, uint32_t previous = kAdler32Initial);

}  // namespace Pressling
