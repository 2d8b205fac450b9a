/*
 * Keeps every code in two forms: a lookup array indexed by LSB-first stream bits for decoding, and
 * the plain code per symbol for encoding. Add writes a leaf into every entry whose index begins
 * with the bit-reversed code, and appends a secondary array behind a linked primary entry for
 * codes longer than the primary index. Lookup and Decode read those entries back. Both factories
 * size the table by the longest length and then call Add for each code; FromCodeLengths first
 * validates the lengths and derives canonical codes with FirstCodes.
 */
#include "compression/huffman_table.h"

#include <algorithm>
#include <array>

#include "compression/bit_writer.h"
#include "compression/exceptions.h"

namespace Pressling {

namespace {

constexpr const char* kCodeTooLarge = "Code too large for this table";

}  // namespace

HuffmanTable::HuffmanTable(uint32_t maxBits)
    : maxBits_(maxBits), symbolCodes_(kSymbolCount)
{
    if (maxBits > kMaxCodeLength) {
        throw DecompressionException(kCodeTooLarge);
    }
    // Example: maxBits 15 gives primaryBits_ 10, primaryMask_ 0x3FF, secondaryMask_ 0x1F and 1024
    // primary entries; maxBits 9 gives 9 primary bits, secondaryMask_ 0 and 512 entries.
    primaryBits_ = std::min(maxBits, kPrimaryBits);
    primaryMask_ = (1u << primaryBits_) - 1;
    secondaryMask_ = (1u << (maxBits - primaryBits_)) - 1;
    entries_.assign(size_t{1} << primaryBits_, 0);
}

bool HuffmanTable::Add(const BitSequence& code, uint32_t symbol)
{
    const uint32_t length = code.length;
    if (length > maxBits_) {
        throw DecompressionException(kCodeTooLarge);
    }
    // A zero length, or a value with bits set above its length, can never match stream bits.
    if (length == 0 || symbol >= kSymbolCount || (code.value >> length) != 0) {
        return false;
    }
    const uint32_t reversed = ReverseBits(code.value, length);
    // Lengths stay at most 15 (0x0F), so a leaf never carries kLinkFlag (0x20) and never reads as
    // a link.
    const uint32_t leaf = (symbol << 16) | length;

    // The code fills every entry whose index starts with its bits: all must be free.
    size_t first;
    size_t end;
    uint32_t step;
    // Example: a 7-bit code in a 9-bit table fills reversed, reversed+128, reversed+256 and
    // reversed+384, which are all indexes whose low 7 bits are the code.
    if (length <= primaryBits_) {
        first = reversed;
        end = size_t{1} << primaryBits_;
        step = 1u << length;
    } else {
        // Every code sharing these first primaryBits_ bits uses the one secondary array that this
        // entry links to.
        const uint32_t head = entries_[reversed & primaryMask_];
        if (head != 0 && (head & kLinkFlag) == 0) {
            return false;  // a shorter code is its prefix
        }
        size_t base = head >> 16;
        // The new secondary array starts at the current end; its offset sits in the link entry's
        // top 16 bits.
        if (head == 0) {
            base = entries_.size();
            entries_[reversed & primaryMask_] = static_cast<uint32_t>(base << 16) | kLinkFlag;
            entries_.resize(base + secondaryMask_ + 1, 0);
        }
        // The bits past the primary index select the slot inside the secondary array.
        first = base + (reversed >> primaryBits_);
        end = base + secondaryMask_ + 1;
        step = 1u << (length - primaryBits_);
    }
    // Every slot is checked before any is written, so a refused code leaves the table unchanged.
    for (size_t i = first; i < end; i += step) {
        if (entries_[i] != 0) {
            return false;
        }
    }
    for (size_t i = first; i < end; i += step) {
        entries_[i] = leaf;
    }
    // The unreversed code is kept for GetCode.
    symbolCodes_[symbol] = code;
    return true;
}

bool HuffmanTable::Lookup(const BitSequence& code, uint32_t& symbol) const
{
    if (code.length > maxBits_) {
        throw DecompressionException(kCodeTooLarge);
    }
    if (code.length == 0 || (code.value >> code.length) != 0) {
        return false;
    }
    // The prefix property: the entry at the code's own bits has the code's length only when
    // it is the code itself.
    const uint32_t entry = Decode(ReverseBits(code.value, code.length));
    if (EntryLength(entry) != code.length) {
        return false;
    }
    symbol = EntrySymbol(entry);
    return true;
}

const BitSequence& HuffmanTable::GetCode(uint32_t symbol) const
{
    if (symbol >= kSymbolCount) {
        throw CompressionException("Fixed Huffman code is invalid");
    }
    // A symbol that was never given a code returns the default BitSequence.
    return symbolCodes_[symbol];
}

HuffmanTable HuffmanTable::FromCodeRanges(std::span<const CodeRange> ranges)
{
    // An empty range list gives maxBits 0 and a one-entry table.
    uint32_t maxBits = 0;
    for (const CodeRange& range : ranges) {
        maxBits = std::max(maxBits, range.firstCode.length);
    }
    HuffmanTable table(maxBits);
    for (const CodeRange& range : ranges) {
        for (uint32_t i = 0; i < range.count; ++i) {
            // If value + i no longer fits the length, Add refuses it, and this reports "Duplicate
            // code in range".
            const BitSequence code(range.firstCode.value + i, range.firstCode.length);
            if (!table.Add(code, range.firstSymbol + i)) {
                throw DecompressionException("Duplicate code in range");
            }
        }
    }
    return table;
}

std::array<uint32_t, HuffmanTable::kMaxCodeLength + 1> HuffmanTable::FirstCodes(std::span<const uint8_t> lengths)
{
    std::array<uint32_t, kMaxCodeLength + 1> count{};
    for (const uint8_t length : lengths) {
        // Lengths above 15 are skipped here; CheckCodeLengths rejects them when FromCodeLengths
        // calls it.
        if (length <= kMaxCodeLength) {
            ++count[length];
        }
    }
    // Zero-length symbols have no code and must not push the longer codes forward.
    count[0] = 0;
    // RFC 1951's canonical rule: codes of one length are consecutive, in symbol order, and
    // follow all shorter codes.
    std::array<uint32_t, kMaxCodeLength + 1> first{};
    uint32_t code = 0;
    for (uint32_t n = 1; n <= kMaxCodeLength; ++n) {
        // Example: lengths {2,1,3,3} give first[1]=0, first[2]=2, first[3]=6, so symbols 1, 0, 2
        // and 3 get 0, 10, 110 and 111.
        code = (code + count[n - 1]) << 1;
        first[n] = code;
    }
    return first;
}

uint32_t HuffmanTable::CheckCodeLengths(std::span<const uint8_t> lengths)
{
    std::array<uint32_t, kMaxCodeLength + 1> count{};
    uint32_t maxBits = 0;
    for (const uint8_t length : lengths) {
        if (length > kMaxCodeLength) {
            throw DecompressionException(kCodeTooLarge);
        }
        if (length != 0) {
            ++count[length];
            maxBits = std::max<uint32_t>(maxBits, length);
        }
    }
    // More codes of some lengths than the code space holds: the canonical codes would run
    // past their length, so the set is refused here rather than met as garbage later.
    int64_t left = 1;
    for (uint32_t n = 1; n <= kMaxCodeLength; ++n) {
        // left is the number of unused codes of length n; three 1-bit codes give 2-3 = -1 and
        // throw, while a leftover positive value is accepted.
        left = left * 2 - count[n];
        if (left < 0) {
            throw DecompressionException("Duplicate code!");
        }
    }
    // All-zero lengths return 0.
    return maxBits;
}

HuffmanTable HuffmanTable::FromCodeLengths(std::span<const uint8_t> lengths)
{
    const uint32_t maxBits = CheckCodeLengths(lengths);
    std::array<uint32_t, kMaxCodeLength + 1> next = FirstCodes(lengths);
    HuffmanTable table(maxBits);
    for (uint32_t symbol = 0; symbol < lengths.size(); ++symbol) {
        const uint32_t length = lengths[symbol];
        // Post-increment hands the codes of one length out consecutively in symbol order.
        if (length != 0 && !table.Add(BitSequence(next[length]++, length), symbol)) {
            throw DecompressionException("Duplicate code!");
        }
    }
    return table;
}

}  // namespace Pressling
