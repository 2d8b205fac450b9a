// The decoding tables of the Deflate decoder's fast loop, one per alphabet of a block.
//
// One lookup of the next Bits bits of the stream (LSB-first, the code's first bit in bit 0)
// gives everything the fast loop needs about the symbol they start with, in one word:
//   literal             kLiteral, the byte in bits 16-23, the code length in bits 0-5
//   length, distance    the base value in bits 16-31, the code length in bits 8-11, and in
//                       bits 0-5 the bits the symbol takes in all: its code and extra bits
//   end of block        kEndOfBlock and kExceptional, the code length in bits 0-5
//   longer code         kSubtable: Resolve() looks at the code's further bits
//   anything else       kExceptional: literal/length symbols 286 and 287, distance symbols
//                       30 and 31, and bit patterns that start no code. The fast loop leaves
//                       those to the careful loop, which decodes them (and reports errors)
//                       bit by bit.
// Bits 0-5 are a whole entry's shift: the fast loop takes a symbol with bits >>= entry & 63.
// Lookup() needs Bits valid bits, Resolve() 15.
//
// Build() REQUIRES code lengths that HuffmanTable::CheckCodeLengths accepted (none above 15,
// none that over-subscribe the code space); lengths that leave patterns unused are fine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace Pressling {

namespace InflateEntry {

inline constexpr uint32_t kLiteral = 0x8000;
inline constexpr uint32_t kExceptional = 0x4000;
inline constexpr uint32_t kEndOfBlock = 0x2000;
inline constexpr uint32_t kSubtable = 0x1000;

inline uint32_t Shift(uint32_t entry)
{
    return entry & 63;
}
inline uint32_t CodeLength(uint32_t entry)
{
    return (entry >> 8) & 15;
}
inline uint32_t Value(uint32_t entry)
{
    return entry >> 16;
}
// A length's or distance's value: its base plus the extra bits that follow its code in
// `bits`, the stream's bits from the symbol's first on.
inline uint32_t ValueWithExtraBits(uint32_t entry, uint64_t bits)
{
    return Value(entry) + static_cast<uint32_t>((bits & ((uint64_t{1} << Shift(entry)) - 1)) >> CodeLength(entry));
}

}  // namespace InflateEntry

enum class InflateAlphabet { kLiteralLength, kDistance };

template <unsigned Bits, unsigned Symbols>
class InflateFastTable {
public:
    // lengths[s]: the code length of symbol s, 0 for none; at most Symbols of them.
    void Build(InflateAlphabet alphabet, std::span<const uint8_t> lengths);

    uint32_t Lookup(uint64_t bits) const { return entries_[bits & kMask]; }
    // The final entry of a kSubtable entry.
    uint32_t Resolve(uint32_t entry, uint64_t bits) const
    {
        return entries_[InflateEntry::Value(entry) + ((bits >> Bits) & subtableMask_)];
    }

private:
    static constexpr uint64_t kMask = (uint64_t{1} << Bits) - 1;
    static constexpr unsigned kMaxCodeLength = 15;

    // The primary entries, then a subtable of 2^(longest code - Bits) entries for each Bits-bit
    // start of a longer code; each longer code belongs to one symbol.
    std::array<uint32_t, (size_t{1} << Bits) + Symbols * (size_t{1} << (kMaxCodeLength - Bits))> entries_;
    uint32_t subtableMask_ = 0;
};

// Literal/length codes are 7 to 9 bits in fixed blocks and mostly up to 11 in dynamic ones;
// distance codes are 5 bits in fixed blocks and mostly up to 9. A longer code costs a second
// lookup; a wider table costs more to fill for every block.
using InflateLiteralTable = InflateFastTable<11, 288>;
using InflateDistanceTable = InflateFastTable<9, 32>;

}  // namespace Pressling
