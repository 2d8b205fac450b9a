// Huffman tables: the fixed Deflate codes, canonical codes from lengths, and their limits.
#include <gtest/gtest.h>

#include <vector>

#include "compression/bit_writer.h"
#include "compression/deflate_tables.h"
#include "compression/exceptions.h"
#include "compression/huffman_table.h"

namespace {

using Pressling::BitSequence;
using Pressling::HuffmanTable;

// Only DecompressionException is caught. Any other type propagates and fails the test.
void ExpectDecompressionError(const std::function<void()>& step, const char* message)
{
    try {
        step();
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (const Pressling::DecompressionException& e) {
        EXPECT_STREQ(e.what(), message);
    }
}

// Decoding by the table's entries, as the decoder does: the code's bits LSB-first.
uint32_t DecodeEntry(const HuffmanTable& table, const BitSequence& code)
{
    // Code values are stored MSB-first, so they are reversed into the order the decoder reads. The
    // packed entry is then read with EntrySymbol and EntryLength.
    return table.Decode(Pressling::ReverseBits(code.value, code.length));
}

TEST(FixedLiteralTable, HoldsRfc1951sFixedCode)
{
    struct Row {
        uint32_t symbol;
        uint32_t code;
        uint32_t length;
    };
    // RFC 1951, 3.2.6: 0-143 00110000.., 144-255 110010000.., 256-279 0000000.., 280-287 11000000..
    const Row rows[] = {{0, 0x30, 8},   {143, 0xBF, 8},  {144, 0x190, 9}, {255, 0x1FF, 9},
                        {256, 0x00, 7}, {279, 0x17, 7},  {280, 0xC0, 8},  {287, 0xC7, 8}};
    const HuffmanTable& table = Pressling::FixedLiteralTable();
    EXPECT_EQ(table.MaxBits(), 9u);
    for (const Row& row : rows) {
        const BitSequence& code = table.GetCode(row.symbol);
        EXPECT_EQ(code.value, row.code) << row.symbol;
        EXPECT_EQ(code.length, row.length) << row.symbol;
        uint32_t symbol = 0;
        // Lookup takes the code MSB-first and returns false when no symbol matches.
        ASSERT_TRUE(table.Lookup(BitSequence(row.code, row.length), symbol));
        EXPECT_EQ(symbol, row.symbol);
    }
    for (uint32_t s = 0; s < 288; ++s) {
        const uint32_t entry = DecodeEntry(table, table.GetCode(s));
        EXPECT_EQ(HuffmanTable::EntrySymbol(entry), s);
        EXPECT_EQ(HuffmanTable::EntryLength(entry), table.GetCode(s).length);
    }
    // Symbol 288 gets length 0 instead of throwing, while 289 throws.
    EXPECT_EQ(table.GetCode(288).length, 0u);
}

TEST(FixedDistanceTable, HasNoCodesForSymbols30And31)
{
    const HuffmanTable& table = Pressling::FixedDistanceTable();
    EXPECT_EQ(table.MaxBits(), 5u);
    uint32_t symbol = 0;
    EXPECT_TRUE(table.Lookup(BitSequence(29, 5), symbol));
    EXPECT_EQ(symbol, 29u);
    EXPECT_FALSE(table.Lookup(BitSequence(30, 5), symbol));
    EXPECT_FALSE(table.Lookup(BitSequence(31, 5), symbol));
    // An entry length of 0 marks a pattern with no symbol.
    EXPECT_EQ(HuffmanTable::EntryLength(DecodeEntry(table, BitSequence(31, 5))), 0u);
}

TEST(HuffmanTable, RefusesCodesLongerThanItsLongestAndUnknownSymbols)
{
    const HuffmanTable& table = Pressling::FixedDistanceTable();
    uint32_t symbol = 0;
    // A code wider than MaxBits throws instead of returning false.
    ExpectDecompressionError([&] { table.Lookup(BitSequence(0, 6), symbol); }, "Code too large for this table");
    try {
        table.GetCode(289);
        FAIL() << "no exception";
    } catch (const Pressling::CompressionException& e) {
        EXPECT_STREQ(e.what(), "Fixed Huffman code is invalid");
    }
}

TEST(HuffmanTable, BuildsRfc1951sCanonicalExample)
{
    // RFC 1951, 3.2.2: lengths (3, 3, 3, 3, 3, 2, 4, 4) for A..H give these codes.
    const std::vector<uint8_t> lengths = {3, 3, 3, 3, 3, 2, 4, 4};
    // Canonical rule: the one 2-bit code is 00, the 3-bit codes count up from 010 and the 4-bit
    // codes from 1110.
    const uint32_t codes[] = {0b010, 0b011, 0b100, 0b101, 0b110, 0b00, 0b1110, 0b1111};
    const HuffmanTable table = HuffmanTable::FromCodeLengths(lengths);
    EXPECT_EQ(table.MaxBits(), 4u);
    for (uint32_t s = 0; s < lengths.size(); ++s) {
        EXPECT_EQ(table.GetCode(s).value, codes[s]) << s;
        EXPECT_EQ(table.GetCode(s).length, lengths[s]) << s;
        uint32_t symbol = 99;
        ASSERT_TRUE(table.Lookup(BitSequence(codes[s], lengths[s]), symbol));
        EXPECT_EQ(symbol, s);
    }
    uint32_t symbol = 0;
    // 0 is a prefix of F's 00, and 111 is a prefix of G's and H's codes.
    EXPECT_FALSE(table.Lookup(BitSequence(0b0, 1), symbol));   // a prefix, not a code
    EXPECT_FALSE(table.Lookup(BitSequence(0b111, 3), symbol));
}

TEST(HuffmanTable, LongCodesDecodeThroughSecondaryArrays)
{
    // One code of each length 1 to 14 and two of 15: a complete code with codes of every length.
    std::vector<uint8_t> lengths;
    for (uint8_t n = 1; n <= 15; ++n) {
        lengths.push_back(n);
    }
    // 1/2 + 1/4 + ... + 1/2^14 + 2/2^15 = 1, a complete code.
    lengths.push_back(15);
    const HuffmanTable table = HuffmanTable::FromCodeLengths(lengths);
    EXPECT_EQ(table.MaxBits(), 15u);
    for (uint32_t s = 0; s < lengths.size(); ++s) {
        const BitSequence& code = table.GetCode(s);
        EXPECT_EQ(code.length, lengths[s]);
        const uint32_t entry = DecodeEntry(table, code);
        EXPECT_EQ(HuffmanTable::EntrySymbol(entry), s);
        EXPECT_EQ(HuffmanTable::EntryLength(entry), lengths[s]);
    }
}

TEST(HuffmanTable, CodeLengthSetsTable)
{
    struct Case {
        std::vector<uint8_t> lengths;
        const char* error;  // nullptr: accepted
    };
    // {1, 2, 3, 3, 3} sums to 9/8 and {2, 2, 2, 2, 2} to 5/4, more than all patterns. 16 is past
    // the 15-bit limit. {2, 2, 2} covers 3/4 and is accepted.
    const Case cases[] = {
        {{1, 1, 1}, "Duplicate code!"},         // over-subscribed: three 1-bit codes
        {{2, 2, 2, 2, 2}, "Duplicate code!"},
        {{1, 2, 3, 3, 3}, "Duplicate code!"},
        {{16}, "Code too large for this table"},
        {{1, 1}, nullptr},                      // complete
        {{1}, nullptr},                         // incomplete: half the patterns have no symbol
        {{2, 2, 2}, nullptr},
        {{0, 0, 0}, nullptr},                   // no codes at all
    };
    for (const Case& c : cases) {
        if (c.error != nullptr) {
            ExpectDecompressionError([&] { HuffmanTable::FromCodeLengths(c.lengths); }, c.error);
        } else {
            EXPECT_NO_THROW(HuffmanTable::FromCodeLengths(c.lengths));
        }
    }
}

TEST(HuffmanTable, PatternsWithoutSymbolHaveNoEntry)
{
    const HuffmanTable incomplete = HuffmanTable::FromCodeLengths(std::vector<uint8_t>{2, 2, 2});
    // 11 is the one 2-bit pattern that 00, 01 and 10 leave free.
    EXPECT_EQ(HuffmanTable::EntryLength(DecodeEntry(incomplete, BitSequence(0b11, 2))), 0u);
    const HuffmanTable empty = HuffmanTable::FromCodeLengths(std::vector<uint8_t>{0, 0});
    EXPECT_EQ(empty.MaxBits(), 0u);
    EXPECT_EQ(HuffmanTable::EntryLength(empty.Decode(0)), 0u);
}

TEST(HuffmanTable, AddRefusesTakenCodesAndPrefixes)
{
    // The 5-bit Add below throws, so this table's codes are limited to 4 bits.
    HuffmanTable table(4);
    EXPECT_TRUE(table.Add(BitSequence(0b10, 2), 1));
    EXPECT_FALSE(table.Add(BitSequence(0b10, 2), 2));    // the same code
    EXPECT_FALSE(table.Add(BitSequence(0b101, 3), 3));   // has a code as its prefix
    EXPECT_FALSE(table.Add(BitSequence(0b1, 1), 4));     // is the prefix of a code
    // 0b100 needs 3 bits, more than its stated length of 2.
    EXPECT_FALSE(table.Add(BitSequence(0b100, 2), 5));   // does not fit its length
    // Neither 10 nor 1100 is a prefix of the other.
    EXPECT_TRUE(table.Add(BitSequence(0b1100, 4), 6));
    // An unknown symbol is refused with false, not with an exception.
    EXPECT_FALSE(table.Add(BitSequence(0b0, 1), 289));   // no such symbol
    ExpectDecompressionError([&] { table.Add(BitSequence(0, 5), 7); }, "Code too large for this table");
}

TEST(HuffmanTable, RangesThatOverlapAreRefused)
{
    // The first range covers 000 to 011, so the second, starting at 011, reuses a code.
    const Pressling::CodeRange ranges[] = {{BitSequence(0, 3), 0, 4}, {BitSequence(3, 3), 10, 2}};
    ExpectDecompressionError([&] { HuffmanTable::FromCodeRanges(ranges); }, "Duplicate code in range");
}

}  // namespace
