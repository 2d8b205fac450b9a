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
// in a secondary array shared by all codes with the same first kPrimaryBits bits. Inner
// loops take a View(), a copy of what decoding reads that stays in registers, and may test
// the primary entry for a literal before resolving anything.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "compression/bit_sequence.h"

namespace Pressling {

// A Deflate length or distance symbol's base value and the number of extra bits that follow
// its code.
struct ExtraBitsCode {
    uint16_t base;
    uint8_t extraBits;
};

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

    // Records in the entries of symbols firstSymbol + i the extra bits codes[i] says follow
    // their codes, so that a decoder learns how many bits a symbol takes in all from its entry.
    void SetExtraBits(uint32_t firstSymbol, std::span<const ExtraBitsCode> codes);

    // Decoding entries: bits 0-4 the code length (0: no code), bits 8-11 the extra bits after
    // the code (SetExtraBits), bits 16-31 the symbol.
    class View {
    public:
        // The entry of the first kPrimaryBits bits: the final one, or a link to resolve.
        uint32_t Primary(uint64_t bits) const { return entries_[bits & primaryMask_]; }
        uint32_t Resolve(uint32_t entry, uint64_t bits) const
        {
            if (entry & kLinkFlag) {
                entry = entries_[(entry >> 16) + ((bits >> primaryBits_) & secondaryMask_)];
            }
            return entry;
        }
        uint32_t Decode(uint64_t bits) const { return Resolve(Primary(bits), bits); }

    private:
        friend class HuffmanTable;
        View(const uint32_t* entries, uint32_t primaryBits, uint32_t primaryMask, uint32_t secondaryMask)
            : entries_(entries), primaryBits_(primaryBits), primaryMask_(primaryMask), secondaryMask_(secondaryMask)
        {
        }
        const uint32_t* entries_;
        uint32_t primaryBits_;
        uint32_t primaryMask_;
        uint32_t secondaryMask_;
    };
    View GetView() const { return View(entries_.data(), primaryBits_, primaryMask_, secondaryMask_); }
    uint32_t Decode(uint64_t bits) const { return GetView().Decode(bits); }

    static uint32_t EntryLength(uint32_t entry) { return entry & 0x1F; }
    static uint32_t EntryExtraBits(uint32_t entry) { return (entry >> 8) & 0xF; }
    static uint32_t EntrySymbol(uint32_t entry) { return entry >> 16; }
    // Whether an entry, primary or resolved, decodes a literal (a symbol below 256): one
    // comparison, since a link's symbol field is the offset of a secondary array, past the
    // primary one, and an entry without a code is 0.
    static bool IsLiteral(uint32_t entry) { return entry - 1 < (256u << 16) - 1; }

private:
    static constexpr uint32_t kLinkFlag = 0x20;  // the entry points to a secondary array
    static_assert(kPrimaryBits > 8, "links must not look like literals");

    uint32_t maxBits_;
    uint32_t primaryBits_;
    uint32_t primaryMask_;
    uint32_t secondaryMask_;
    std::vector<uint32_t> entries_;        // primary array, then the secondary arrays
    std::vector<BitSequence> symbolCodes_;  // kSymbolCount entries
};

}  // namespace Pressling
