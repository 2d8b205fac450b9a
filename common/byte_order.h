// Host byte order and conversions of values read from data of a known byte order.
// The probe runs once, at run time, on the first call of IsBigEndian.
//
//   FromBigEndian(v)     v as read from big-endian bytes, returned in host order
//   FromLittleEndian(v)  v as read from little-endian bytes, returned in host order
//   FromByteOrder(o, v)  o == 1: big-endian data; any other o: little-endian data
// Floats are swapped as raw IEEE 754 bits.
#pragma once

#include <cstdint>

namespace Kelpwood {

bool IsBigEndian();

uint16_t SwapBytes(const uint16_t& value);
uint32_t SwapBytes(const uint32_t& value);
float SwapBytes(const float& value);

uint16_t FromBigEndian(const uint16_t& value);
uint32_t FromBigEndian(const uint32_t& value);
float FromBigEndian(const float& value);

uint16_t FromLittleEndian(const uint16_t& value);
uint32_t FromLittleEndian(const uint32_t& value);
float FromLittleEndian(const float& value);

uint32_t FromByteOrder(int order, const uint32_t& value);
float FromByteOrder(int order, const float& value);

}  // namespace Kelpwood
