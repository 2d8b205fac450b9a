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

    // Only earlyChange 1 means early change. An indexed table answers Find (the encoder's).
    explicit LZWTable(int32_t earlyChange, bool indexed = false);

    // Back to the 258 predefined codes, 9 bits wide.
    void Reset();
    // Adds the string of `prefix` followed by `byte` (REQUIRES: prefix is in the table) and
    // returns (the new code, the width before this call).
    BitSequence Add(uint32_t prefix, uint8_t byte)
    {
        if (nextCode_ >= kMaxCodes) {
            Full();
        }
        const uint32_t code = nextCode_;
        const Entry& head = entries_[prefix];
        entries_[code] = Entry{static_cast<uint16_t>(prefix), static_cast<uint16_t>(head.length + 1), byte, head.first};
        if (!index_.empty()) {
            Index((prefix << 8) | byte, code);
        }
        const BitSequence added(code, codeWidth_);
        ++nextCode_;
        if (nextCode_ + earlyChange_ == (1u << codeWidth_)) {
            ++codeWidth_;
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
    uint32_t Length(uint32_t code) const { return entries_[code].length; }
    uint8_t FirstByte(uint32_t code) const { return entries_[code].first; }
    // Writes the code's string to dest[0, Length(code)).
    void Spell(uint32_t code, uint8_t* dest) const
    {
        uint8_t* p = dest + entries_[code].length;
        while (code >= kFirstFreeCode) {
            *--p = entries_[code].last;
            code = entries_[code].prefix;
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

    struct Entry {
        uint16_t prefix;
        uint16_t length;
        uint8_t last;
        uint8_t first;
    };

    uint32_t codeWidth_ = 9;
    uint32_t nextCode_ = kFirstFreeCode;
    uint32_t earlyChange_;
    std::array<Entry, kMaxCodes> entries_;
    // Open addressing: (prefix << 8 | byte) << 12 | code; 0 marks a free slot (no added code
    // is below 258, so no entry is 0).
    std::vector<uint32_t> index_;
};

}  // namespace Pressling
