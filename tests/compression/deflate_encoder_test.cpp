// Raw Deflate encoding: the worked examples byte for byte, the length and distance codes,
// and round trips through the decoder. zlib reads the encoder's output in
// tests/codec_driver/deflate_oracle.py.
#include <gtest/gtest.h>

#include "compression/deflate.h"
#include "compression/deflate_tables.h"
#include "compression/exceptions.h"
#include "stream_helpers.h"

namespace {

using namespace PresslingTest;
using Pressling::BitSequence;

// A new codec per call, so no state carries between cases.
Bytes Deflate(const Bytes& data)
{
    Pressling::DeflateCompression codec;
    return Compress(codec, data);
}

TEST(DeflateEncoder, WorkedExamples)
{
    struct Case {
        Bytes input;
        Bytes output;
    };
    // "aaa" takes 3 + 24 + 7 = 34 bits as three literals, because a match needs 3 bytes after the
    // first. "aaaa" is a literal plus a length-3 match at distance 1: 3 + 8 + 7 + 5 + 7 = 30 bits,
    // so 4 bytes.
    const Case cases[] = {
        {{}, {0x03, 0x00}},
        {FromString("a"), {0x4B, 0x04, 0x00}},
        {FromString("aaa"), {0x4B, 0x4C, 0x4C, 0x04, 0x00}},
        {FromString("aaaa"), {0x4B, 0x04, 0x02, 0x00}},
        {Bytes(257, 'a'), {0x4B, 0x1C, 0xE9, 0x00, 0x00}},
        {Bytes(258, 'a'), {0x4B, 0x1C, 0xE9, 0x20, 0x11, 0x00}},
        {Bytes(300, 'a'), {0x4B, 0x1C, 0xE9, 0x20, 0x91, 0x78, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Deflate(c.input), c.output) << Str(c.input).size();
    }
}

TEST(DeflateEncoder, EveryByteValueOnceIsAllLiterals)
{
    Bytes ascending(256);
    for (int i = 0; i < 256; ++i) {
        ascending[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    }
    // Every value appears once, so no match is possible.
    const Bytes packed = Deflate(ascending);
    // 3 header bits, 144 codes of 8 bits, 112 of 9 and a 7-bit end: 2170 bits.
    EXPECT_EQ(packed.size(), 272u);
    // 0x63 begins with the same three bits as the empty stream's 0x03: BFINAL 1 and fixed codes.
    EXPECT_EQ(Bytes(packed.begin(), packed.begin() + 4), (Bytes{0x63, 0x60, 0x64, 0x62}));
}

TEST(DeflateEncoder, LengthAndDistanceCodes)
{
    struct Case {
        uint32_t value;
        bool distance;
        uint32_t symbol;
        uint32_t extra;
        uint32_t extraBits;
    };
    // 257 lies in symbol 284's range starting at 227, so it sends 30 in 5 extra bits. 32768 is the
    // top of symbol 29's range starting at 24577, so it sends 8191 in 13 bits.
    const Case cases[] = {
        {3, false, 257, 0, 0},    {10, false, 264, 0, 0}, {11, false, 265, 0, 1}, {12, false, 265, 1, 1},
        {257, false, 284, 30, 5}, {258, false, 285, 0, 0}, {1, true, 0, 0, 0},    {5, true, 4, 0, 1},
        {6, true, 4, 1, 1},       {24577, true, 29, 0, 13}, {32768, true, 29, 8191, 13},
    };
    for (const Case& c : cases) {
        // The Huffman code and the extra bits come back as separate sequences, and the code is
        // checked against the fixed tables.
        const auto [code, extra] = c.distance ? Pressling::EncodeDistance(c.value) : Pressling::EncodeLength(c.value);
        const auto& table = c.distance ? Pressling::FixedDistanceTable() : Pressling::FixedLiteralTable();
        EXPECT_EQ(code.value, table.GetCode(c.symbol).value) << c.value;
        EXPECT_EQ(code.length, table.GetCode(c.symbol).length) << c.value;
        EXPECT_EQ(extra.value, c.extra) << c.value;
        EXPECT_EQ(extra.length, c.extraBits) << c.value;
    }
    struct Bad {
        uint32_t value;
        bool distance;
        const char* message;
    };
    // Lengths outside 3 to 258 and distances outside 1 to 32768 are refused with a
    // CompressionException.
    const Bad bad[] = {{2, false, "Value is too small for this table"},
                       {259, false, "Value is too large for this table"},
                       {0, true, "Value is too small for this table"},
                       {32769, true, "Value is too large for this table"},
                       {65536 + 3, false, "Value is too large for this table"}};
    for (const Bad& b : bad) {
        try {
            b.distance ? Pressling::EncodeDistance(b.value) : Pressling::EncodeLength(b.value);
            ADD_FAILURE() << "no exception for " << b.value;
        } catch (const Pressling::CompressionException& e) {
            EXPECT_STREQ(e.what(), b.message);
        }
    }
}

TEST(DeflateEncoder, RoundTrips)
{
    Pressling::DeflateCompression codec;
    // One reused codec decodes every size, up to more than a 32768-byte window, with two seeds
    // each.
    for (const size_t size : {size_t{1}, size_t{2}, size_t{4}, size_t{255}, size_t{70000}}) {
        for (const uint32_t seed : {1u, 2u}) {
            const Bytes data = MixedBytes(size, seed);
            EXPECT_EQ(Decompress(codec, Deflate(data)), data) << size;
        }
    }
    const Bytes zeros(100000, 0);
    EXPECT_EQ(Decompress(codec, Deflate(zeros)), zeros);
}

TEST(DeflateEncoder, ReadsEveryKindOfStreamBuffer)
{
    const Bytes data = MixedBytes(20000, 4);
    const Bytes expected = Deflate(data);
    for (const size_t chunk : {size_t{0}, size_t{1}, size_t{7}, size_t{256}}) {
        ChunkedBuffer buffer(Str(data), chunk);
        std::istream in(&buffer);
        std::ostringstream out;
        Pressling::DeflateCompression().Compress(in, out);
        // The compressed bytes must not depend on how the buffer hands out input, and all input
        // must be consumed.
        EXPECT_EQ(out.str(), Str(expected)) << chunk;
        EXPECT_EQ(buffer.Remaining(), 0u);
    }
}

}  // namespace
