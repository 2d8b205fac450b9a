// The code table of TIFF 6.0 LZW, shared by the encoder and the decoder.
//
// Codes 0 to 255 stand for the single bytes, 256 is the clear code, 257 the end code (both
// with empty strings), and 258 upwards are added as the data goes: every added code is an
// earlier code followed by one byte, so a code is stored as (prefix code, last byte) and a
// string is spelled by walking its prefixes. The encoder asks for (prefix code, next byte)
// through a hashed index that only it builds, so its cost per byte does not depend on how
// long the strings grow.
//
// Width rule: codes start 9 bits wide; after an Add, the width grows by one when nextCode + e
// reaches 2^width, e = 1 with early change, else 0 (so 10 bits from 511, 11 from 1023, 12 from
// 2047 with early change). The width is not capped at 12: a table that is not cleared reaches
// 13 bits, and an Add to a table of 4096 codes raises "LZW table is full!".
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "compression/bit_sequence.h"

namespace Pressling {

class LZWTable {
public:
    static constexpr uint32_t kClearCode = 256;
    static constexpr uint32_t kEndCode = 257;
    static constexpr uint32_t kFirstFreeCode = 258;
    static constexpr uint32_t kMaxCodes = 4096;

    // Only earlyChange 1 means early change. An indexed table answers Find (the encoder's)
    // for the codes added with AddAndIndex.
    explicit LZWTable(int32_t earlyChange, bool indexed = false);

    // Back to the 258 predefined codes, 9 bits wide.
    void Reset();
    // Adds the string of `prefix` followed by `byte` (REQUIRES: prefix is in the table) and
    // returns (the new code, the width before this call). The encoder's AddAndIndex also
    // enters it in the index that Find searches.
    BitSequence AddAndIndex(uint32_t prefix, uint8_t byte)
    {
        const BitSequence added = Add(prefix, byte);
        Index((prefix << 8) | byte, added.value);
        return added;
    }
    BitSequence Add(uint32_t prefix, uint8_t byte)
    {
        if (nextCode_ >= kMaxCodes) {
            Full();
        }
        const uint32_t code = nextCode_;
        // The prefix's length plus one and its first byte, then this code's last byte and prefix.
        entries_[code] = ((entries_[prefix] & (kLengthMask | kFirstMask)) + 1) | uint64_t{byte} << kLastShift |
                         uint64_t{prefix} << kPrefixShift;
        const BitSequence added(code, codeWidth_);
        if (++nextCode_ == widerAt_) {
            ++codeWidth_;
            widerAt_ = (1u << codeWidth_) - earlyChange_;
        }
        return added;
    }
    // Whether a code is in the table; wider than the current width: "LZW code is too large!".
    bool Lookup(const BitSequence& code) const;
    // The code of prefix's string followed by byte. REQUIRES: an indexed table.
    bool Find(uint32_t prefix, uint8_t byte, uint32_t& code) const
    {
        const uint32_t key = (prefix << 8) | byte;
        for (uint32_t slot = IndexSlot(key);; slot = (slot + 1) & kIndexMask) {
            const uint32_t entry = index_[slot];
            if (entry == 0) {
                return false;
            }
            if ((entry >> 12) == key) {
                code = entry & 0xFFF;
                return true;
            }
        }
    }

    // REQUIRES for the three below: code < GetNextCode().
    uint32_t Length(uint32_t code) const { return static_cast<uint32_t>(entries_[code] & kLengthMask); }
    uint8_t FirstByte(uint32_t code) const { return static_cast<uint8_t>(entries_[code] >> kFirstShift); }
    // Writes the code's string to dest[0, Length(code)), last byte first.
    void Spell(uint32_t code, uint8_t* dest) const
    {
        uint8_t* p = dest + Length(code);
        while (code >= kFirstFreeCode) {
            *--p = static_cast<uint8_t>(entries_[code] >> kLastShift);
            code = static_cast<uint32_t>(entries_[code] >> kPrefixShift);
        }
        *--p = static_cast<uint8_t>(code);
    }

    uint32_t GetWidth() const { return codeWidth_; }
    uint32_t GetNextCode() const { return nextCode_; }

private:
    // Twice the most codes ever added, so probes stay short.
    static constexpr uint32_t kIndexBits = 13;
    static constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
    static uint32_t IndexSlot(uint32_t key) { return (key * 2654435761u) >> (32 - kIndexBits); }

    [[noreturn]] static void Full();
    void Index(uint32_t key, uint32_t code)
    {
        uint32_t slot = IndexSlot(key);
        while (index_[slot] != 0) {
            slot = (slot + 1) & kIndexMask;
        }
        index_[slot] = (key << 12) | code;
    }

    // An entry, one word so that adding a code is one store: the string's length (bits 0-15),
    // its first byte (16-23), its last byte (24-31) and the code of the rest (32-47).
    static constexpr uint64_t kLengthMask = 0xFFFF;
    static constexpr unsigned kFirstShift = 16;
    static constexpr uint64_t kFirstMask = uint64_t{0xFF} << kFirstShift;
    static constexpr unsigned kLastShift = 24;
    static constexpr unsigned kPrefixShift = 32;
    static uint64_t Entry(uint32_t length, uint8_t first, uint8_t last, uint32_t prefix)
    {
        return length | uint64_t{first} << kFirstShift | uint64_t{last} << kLastShift | uint64_t{prefix} << kPrefixShift;
    }

    uint32_t codeWidth_ = 9;
    uint32_t nextCode_ = kFirstFreeCode;
    uint32_t earlyChange_;
    uint32_t widerAt_;  // the width grows when nextCode_ reaches this
    std::array<uint64_t, kMaxCodes> entries_;
    // Open addressing: (prefix << 8 | byte) << 12 | code; 0 marks a free slot (no added code
    // is below 258, so no entry is 0).
    std::vector<uint32_t> index_;
};

}  // namespace Pressling
