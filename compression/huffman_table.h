// One Huffman code: the map between codes and symbols of a Deflate alphabet.
//
// A code is a BitSequence read most significant bit first (the first bit of the code in the
// stream is its top bit), 1 to 15 bits long; symbols are 0 to 288. Tables are built from
// ranges of consecutive codes (the fixed Deflate codes) or from a list of code lengths by the
// canonical rule of RFC 1951 (dynamic blocks). A set of lengths that over-subscribes the code
// space is refused ("Duplicate code!"); one that leaves some bit patterns without a symbol is
// accepted, and such a pattern is reported when it is met ("Code too large for this table").
//
// Decoding is by table lookup, several bits at a time: Decode(bits) takes the next bits of an
// LSB-first stream (the code's first bit in bit 0, at least MaxBits() of them, missing bits
// zero) and returns an entry holding the symbol and the code's length, or length 0 when the
// bits start no code. The first kPrimaryBits bits index a primary array; longer codes continue
// in a secondary array shared by all codes with the same first kPrimaryBits bits.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "compression/bit_sequence.h"

namespace Pressling {

// Symbols firstSymbol + i get the codes (firstCode.value + i, firstCode.length), i < count.
struct CodeRange {
    BitSequence firstCode;
    uint32_t firstSymbol = 0;
    uint32_t count = 0;
};

class HuffmanTable {
public:
    static constexpr uint32_t kSymbolCount = 289;   // symbols 0 to 288
    static constexpr uint32_t kMaxCodeLength = 15;  // the longest code Deflate allows
    static constexpr uint32_t kPrimaryBits = 10;

    // An empty table for codes of up to maxBits bits (REQUIRES: maxBits <= kMaxCodeLength,
    // else "Code too large for this table").
    explicit HuffmanTable(uint32_t maxBits);

    // "Duplicate code in range" when two ranges give the same code or one code prefixes another.
    static HuffmanTable FromCodeRanges(std::span<const CodeRange> ranges);
    // lengths[s] is the code length of symbol s, 0 for none. REQUIRES: lengths.size() <= 289.
    // "Code too large for this table" for a length above 15, "Duplicate code!" when the
    // lengths over-subscribe the code space.
    static HuffmanTable FromCodeLengths(std::span<const uint8_t> lengths);

    // What FromCodeLengths checks before it builds anything, with the same exceptions;
    // returns the longest length.
    static uint32_t CheckCodeLengths(std::span<const uint8_t> lengths);
    // The canonical codes of RFC 1951: for each length n (1 to 15) the first code of that
    // length; the symbols of one length take consecutive codes in symbol order.
    static std::array<uint32_t, kMaxCodeLength + 1> FirstCodes(std::span<const uint8_t> lengths);

    // Gives symbol the code; false when the code is taken, is the prefix of a code in the table
    // or has one as its prefix, does not fit its length, or the symbol is out of range.
    // A code longer than MaxBits() raises "Code too large for this table".
    bool Add(const BitSequence& code, uint32_t symbol);
    // The symbol of a code; false when no symbol has it. Longer than MaxBits(): "Code too
    // large for this table".
    bool Lookup(const BitSequence& code, uint32_t& symbol) const;
    // The code of a symbol (length 0 when it has none). A symbol of 289 or more raises
    // CompressionException "Fixed Huffman code is invalid".
    const BitSequence& GetCode(uint32_t symbol) const;

    uint32_t MaxBits() const { return maxBits_; }

    // Decoding entries: bits 0-4 the code length (0: no code), bits 16-31 the symbol.
    uint32_t Decode(uint64_t bits) const
    {
        uint32_t entry = entries_[bits & primaryMask_];
        if (entry & kLinkFlag) {
            entry = entries_[(entry >> 16) + ((bits >> primaryBits_) & secondaryMask_)];
        }
        return entry;
    }
    static uint32_t EntryLength(uint32_t entry) { return entry & 0x1F; }
    static uint32_t EntrySymbol(uint32_t entry) { return entry >> 16; }

private:
    static constexpr uint32_t kLinkFlag = 0x20;  // the entry points to a secondary array

    uint32_t maxBits_;
    uint32_t primaryBits_;
    uint32_t primaryMask_;
    uint32_t secondaryMask_;
    std::vector<uint32_t> entries_;        // primary array, then the secondary arrays
    std::vector<BitSequence> symbolCodes_;  // kSymbolCount entries
};

}  // namespace Pressling
