/*
 * Builds the two fixed Deflate Huffman tables from ranges of consecutive codes, each only once, on
 * the first call, through a function-local static, and returns references to them afterwards.
 */
#include "compression/deflate_tables.h"

namespace Pressling {

const HuffmanTable& FixedLiteralTable()
{
    static const CodeRange ranges[] = {
        {BitSequence(0x30, 8), 0, 144},
        {BitSequence(0x190, 9), 144, 112},
        {BitSequence(0, 7), 256, 24},
        {BitSequence(0xC0, 8), 280, 8},
    };
    static const HuffmanTable table = HuffmanTable::FromCodeRanges(ranges);
    return table;
}

const HuffmanTable& FixedDistanceTable()
{
    static const CodeRange ranges[] = {{BitSequence(0, 5), 0, 30}};
    static const HuffmanTable table = HuffmanTable::FromCodeRanges(ranges);
    return table;
}

}  // namespace Pressling
