/*
 * Builds the LZW code table and returns it to its starting state: codes 0-255 stand for their own
 * byte, the clear and end codes get all-zero entries, and Lookup accepts only codes that fit the
 * current width and are already assigned.
 */
#include "compression/lzw_table.h"

#include <algorithm>

#include "compression/exceptions.h"

namespace Pressling {

LZWTable::LZWTable(int32_t earlyChange, bool indexed)
    : earlyChange_(earlyChange == 1 ? 1 : 0)
{
    for (uint32_t c = 0; c < 256; ++c) {
        entries_[c] = Entry(1, static_cast<uint8_t>(c), static_cast<uint8_t>(c), 0);
    }
    entries_[kClearCode] = Entry(0, 0, 0, 0);
    entries_[kEndCode] = Entry(0, 0, 0, 0);
    if (indexed) {
        index_.assign(size_t{1} << kIndexBits, 0);
    }
    // The constructor's starting state is the same one a clear code restores.
    Reset();
}

void LZWTable::Reset()
{
    nextCode_ = kFirstFreeCode;
    codeWidth_ = 9;
    // With width 9, the width grows at code 512, or at 511 when early change is 1.
    widerAt_ = (1u << codeWidth_) - earlyChange_;
    std::fill(index_.begin(), index_.end(), 0);
}

void LZWTable::Full()
{
    throw DecompressionException("LZW table is full!");
}

bool LZWTable::Lookup(const BitSequence& code) const
{
    if (code.length > codeWidth_) {
        throw DecompressionException("LZW code is too large!");
    }
    return code.value < nextCode_;
}

}  // namespace Pressling
