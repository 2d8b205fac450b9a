// A field of up to 32 bits as the bit streams read and write it: the bits are right-aligned
// in `value` (the last bit appended is bit 0) and `length` says how many low bits are valid.
// A sequence of length 0 carries nothing.
#pragma once

#include <cstdint>

namespace Pressling {

struct BitSequence {
    uint32_t value = 0;
    uint32_t length = 0;

    constexpr BitSequence() = default;
    constexpr BitSequence(uint32_t v, uint32_t len) : value(v), length(len) {}
};

}  // namespace Pressling
