#include "compression/inflate_fast_table.h"

#include <algorithm>

#include "compression/bit_writer.h"
#include "compression/deflate_tables.h"
#include "compression/huffman_table.h"

namespace Pressling {

namespace {

using InflateEntry::kEndOfBlock;
using InflateEntry::kExceptional;
using InflateEntry::kLiteral;
using InflateEntry::kSubtable;

uint32_t LiteralLengthEntry(uint32_t symbol, uint32_t length)
{
    if (symbol < 256) {
        return kLiteral | symbol << 16 | length;
    }
    if (symbol == kEndOfBlockSymbol) {
        return kExceptional | kEndOfBlock | length;
    }
    if (symbol - kFirstLengthSymbol >= LengthCodes.size()) {
        return kExceptional;  // 286, 287
    }
    const ExtraBitsCode& code = LengthCodes[symbol - kFirstLengthSymbol];
    return uint32_t{code.base} << 16 | length << 8 | (length + code.extraBits);
}

uint32_t DistanceEntry(uint32_t symbol, uint32_t length)
{
    if (symbol >= DistanceCodes.size()) {
        return kExceptional;  // 30, 31
    }
    const ExtraBitsCode& code = DistanceCodes[symbol];
    return uint32_t{code.base} << 16 | length << 8 | (length + code.extraBits);
}

}  // namespace

template <unsigned Bits, unsigned Symbols>
void InflateFastTable<Bits, Symbols>::Build(InflateAlphabet alphabet, std::span<const uint8_t> lengths)
{
    const size_t symbols = std::min<size_t>(lengths.size(), Symbols);
    // The symbols in order of code length, and of symbol within a length: the order of their
    // canonical codes.
    std::array<uint16_t, HuffmanTable::kMaxCodeLength + 2> start{};
    for (size_t s = 0; s < symbols; ++s) {
        if (lengths[s] <= HuffmanTable::kMaxCodeLength) {
            ++start[lengths[s] + 1];
        }
    }
    for (size_t n = 1; n < start.size(); ++n) {
        start[n] = static_cast<uint16_t>(start[n] + start[n - 1]);
    }
    const uint32_t longest = [&] {
        uint32_t n = HuffmanTable::kMaxCodeLength;
        while (n > 0 && start[n + 1] == start[n]) {
            --n;
        }
        return n;
    }();
    std::array<uint16_t, Symbols> sorted;
    {
        std::array<uint16_t, HuffmanTable::kMaxCodeLength + 2> at = start;
        for (size_t s = 0; s < symbols; ++s) {
            if (lengths[s] <= HuffmanTable::kMaxCodeLength) {
                sorted[at[lengths[s]]++] = static_cast<uint16_t>(s);
            }
        }
    }
    std::array<uint32_t, HuffmanTable::kMaxCodeLength + 1> next = HuffmanTable::FirstCodes(lengths);
    const auto entryOf = [alphabet](uint32_t symbol, uint32_t length) {
        return alphabet == InflateAlphabet::kLiteralLength ? LiteralLengthEntry(symbol, length) : DistanceEntry(symbol, length);
    };

    // The primary entries, one code length at a time: the entries for the codes up to length
    // n - 1 fill the first 2^(n - 1) entries and repeat every 2^(n - 1), so doubling them and
    // then placing the codes of length n (whose patterns no shorter code starts) gives those
    // up to length n. Patterns without a code stay exceptional.
    entries_[0] = kExceptional;
    size_t filled = 1;
    for (uint32_t length = 1; length <= Bits; ++length) {
        std::copy_n(entries_.begin(), filled, entries_.begin() + static_cast<ptrdiff_t>(filled));
        filled *= 2;
        for (uint32_t i = start[length]; i < start[length + 1]; ++i) {
            const uint32_t symbol = sorted[i];
            entries_[ReverseBits(next[length]++, length)] = entryOf(symbol, length);
        }
    }

    // Longer codes: a subtable of 2^(longest - Bits) entries for each Bits-bit start of one,
    // where the code fills every entry whose low bits are the rest of it.
    const uint32_t subtableBits = longest > Bits ? longest - Bits : 0;
    subtableMask_ = (1u << subtableBits) - 1;
    size_t used = filled;
    for (uint32_t length = Bits + 1; length <= longest; ++length) {
        for (uint32_t i = start[length]; i < start[length + 1]; ++i) {
            const uint32_t symbol = sorted[i];
            const uint32_t reversed = ReverseBits(next[length]++, length);
            uint32_t& link = entries_[reversed & kMask];
            if ((link & kSubtable) == 0) {
                link = kSubtable | static_cast<uint32_t>(used) << 16;
                std::fill_n(entries_.begin() + static_cast<ptrdiff_t>(used), size_t{1} << subtableBits, kExceptional);
                used += size_t{1} << subtableBits;
            }
            const uint32_t entry = entryOf(symbol, length);
            const size_t end = InflateEntry::Value(link) + (size_t{1} << subtableBits);
            for (size_t at = InflateEntry::Value(link) + (reversed >> Bits); at < end; at += size_t{1} << (length - Bits)) {
                entries_[at] = entry;
            }
        }
    }
}

template class InflateFastTable<11, 288>;
template class InflateFastTable<9, 32>;

}  // namespace Pressling
