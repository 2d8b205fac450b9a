// TIFF LZW: the worked examples, the decoder's leniencies and limits, and round trips with
// both early-change settings. libtiff reads and writes the other side in
// tests/codec_driver/lzw_oracle.py.
#include <gtest/gtest.h>

#include <sstream>

#include "compression/bit_writer.h"
#include "compression/exceptions.h"
#include "compression/lzw.h"
#include "compression/lzw_table.h"
#include "stream_helpers.h"

namespace {

using namespace PresslingTest;
using Pressling::BitSequence;

// Packs codes MSB-first, each with its own width.
Bytes Codes(const std::vector<BitSequence>& codes)
{
    // The writer lives in its own scope, so it is gone before out.str() is read. For 256 and 257
    // at 9 bits, 100000000 100000001 packs to 0x80 and 0x40, and the last two bits 01, padded,
    // give 0x40.
    std::ostringstream out;
    {
        Pressling::StreamBitWriter writer(out);
        for (const BitSequence& c : codes) {
            writer.WriteBits(c);
        }
    }
    return FromString(out.str());
}

// 9 bits is the decoder's starting width. With early change 1 it stays right until 253 entries
// have been added.
std::vector<BitSequence> NineBit(const std::vector<uint32_t>& codes)
{
    std::vector<BitSequence> out;
    for (const uint32_t c : codes) {
        out.emplace_back(c, 9);
    }
    return out;
}

Bytes Decode(const Bytes& input, int32_t earlyChange = 1, uint64_t limit = Pressling::kNoOutputLimit)
{
    Pressling::LZWCompression codec(earlyChange, limit);
    return Decompress(codec, input);
}

template <typename E>
void ExpectDecodeError(const Bytes& input, const char* message, const Bytes* expectedOutput = nullptr,
                       uint64_t limit = Pressling::kNoOutputLimit)
{
    std::string output;
    try {
        Pressling::LZWCompression codec(1, limit);
        // RunCodec leaves what was written before the throw in `output`, which the optional
        // expectation then checks.
        RunCodec([&](std::istream& in, std::ostream& out) { codec.Decompress(in, out); }, input, &output);
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (const E& e) {
        EXPECT_STREQ(e.what(), message);
    }
    if (expectedOutput != nullptr) {
        EXPECT_EQ(output, Str(*expectedOutput));
    }
}

TEST(LZWCompression, WorkedExamplesOfTheEncoder)
{
    struct Case {
        std::string input;
        Bytes output;
    };
    // 'a' is 97. Codes 256, 97, 257 make 27 bits, so four bytes with the last one padded. None of
    // these streams adds enough entries to widen a code, so both early-change values give the same
    // bytes.
    const Case cases[] = {
        {"", {0x80, 0x40, 0x40}},
        {"a", {0x80, 0x18, 0x60, 0x20}},
        {"aaaa", {0x80, 0x18, 0x60, 0x46, 0x18, 0x08}},  // 256, 97, 258, 97, 257
    };
    for (const Case& c : cases) {
        for (const int32_t earlyChange : {0, 1}) {
            Pressling::LZWCompression codec(earlyChange);
            EXPECT_EQ(Compress(codec, FromString(c.input)), c.output) << c.input;
        }
    }
}

TEST(LZWCompression, WarnsAboutDataAfterTheEndCodeAndLeavesIt)
{
    testing::internal::CaptureStderr();
    // A stream that ends on its end code reads clean, with nothing on stderr.
    EXPECT_EQ(Decode({0x80, 0x40, 0x40}), Bytes{});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    // One byte past the end code is reported on stderr, and the output stays empty.
    EXPECT_EQ(Decode({0x80, 0x40, 0x40, 0x00}), Bytes{});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning, not all data read\n");

    // The 27 bits round up to four bytes. The decoder must stop there and leave the appended X as
    // the next byte to read.
    Bytes stream = Codes(NineBit({256, 97, 257}));
    stream.push_back('X');
    std::istringstream in(Str(stream));
    std::ostringstream out;
    testing::internal::CaptureStderr();
    Pressling::LZWCompression(1).Decompress(in, out);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.str(), "a");
    EXPECT_EQ(in.get(), 'X');
}

TEST(LZWCompression, DecoderLeniencies)
{
    struct Case {
        std::vector<uint32_t> codes;
        std::string output;
    };
    // The out-of-range code 260 spells "aa", the same as 258 would. DecoderErrors shows it fails
    // when ordinary data follows it instead.
    const Case cases[] = {
        {{256, 97, 258, 257}, "aaa"},         // 258 used as it is being defined
        {{256, 256, 97, 257}, "a"},           // several clear codes in a row
        {{97, 258, 257}, std::string("a\0a", 3)},  // no clear code first: code 0 came before
        {{256, 97, 260, 257}, "aaa"},         // a code beyond the next free one, last before the end
        {{256, 97, 260, 256, 98, 257}, "aaab"},  // ... or before a clear code
        {{256, 257}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Str(Decode(Codes(NineBit(c.codes)))), c.output);
    }
}

TEST(LZWCompression, DecoderErrors)
{
    using IO = Pressling::IOException;
    using D = Pressling::DecompressionException;
    // Empty input and codes that stop without an end code are I/O errors. 258 straight after a
    // clear code names an entry that cannot exist yet.
    ExpectDecodeError<IO>({}, "Unexpected end of stream");
    ExpectDecodeError<IO>(Codes(NineBit({256, 97})), "Unexpected end of stream");
    ExpectDecodeError<D>(Codes(NineBit({256, 258, 257})), "Invalid code in stream");
    const Bytes aaa = FromString("aaa");
    // By the time the failure comes, 97 has written a and 260 has written aa.
    ExpectDecodeError<D>(Codes(NineBit({256, 97, 260, 98, 257})), "Internal inconsistency in LZW decompression", &aaa);

    // get() on an empty stream sets eof and fail. A stream already in that state gives a
    // DecompressionException, not the IOException that empty content gives.
    std::istringstream atEnd("");
    atEnd.get();
    std::ostringstream out;
    try {
        Pressling::LZWCompression(1).Decompress(atEnd, out);
        FAIL() << "no exception";
    } catch (const D& e) {
        EXPECT_STREQ(e.what(), "Unexpected end of stream");
    }
}

// The width the decoder reads a code with, after `adds` table additions since the clear code.
uint32_t WidthAfter(uint32_t adds, int32_t earlyChange)
{
    // With early change 1 the width steps one addition sooner. 253 additions give next = 512 and
    // 10 bits, where early change 0 needs 254.
    const uint32_t next = 258 + adds + (earlyChange == 1 ? 1 : 0);
    return next >= 4096 ? 13 : next >= 2048 ? 12 : next >= 1024 ? 11 : next >= 512 ? 10 : 9;
}

TEST(LZWCompression, TableWithoutClearGrowsTo13BitsThenIsFull)
{
    // Code k after the clear code is read after k - 2 additions; each code after the first adds.
    std::vector<BitSequence> codes = {BitSequence(256, 9)};
    // The last code, k = 3840, follows 3838 additions (entries 258 to 4095), so next = 4097 and it
    // is read with 13 bits. Its own addition has no slot left, so only 3839 a's are written before
    // the table-full error.
    for (uint32_t k = 1; k <= 3840; ++k) {
        codes.emplace_back(97, WidthAfter(k < 2 ? 0 : k - 2, 1));
    }
    codes.emplace_back(257, 13);
    const Bytes written(3839, 'a');
    ExpectDecodeError<Pressling::DecompressionException>(Codes(codes), "LZW table is full!", &written);

    // Ending after code 3839 fills the table exactly without overflowing it, so the same 3839
    // bytes decode cleanly.
    codes.resize(3840);  // up to code 3839, read with 13 bits, then the end code
    codes.emplace_back(257, 13);
    EXPECT_EQ(Decode(Codes(codes)), written);
}

TEST(LZWCompression, RoundTripsWithEitherEarlyChange)
{
    // These run from a single byte to a megabyte of zeros, whose repeats build the longest
    // strings, and end with a long run closed by a different byte.
    const std::vector<Bytes> inputs = {MixedBytes(1, 1), MixedBytes(5000, 2), MixedBytes(300000, 3),
                                       Bytes(1 << 20, 0), FromString(std::string(9000, 'x') + "y")};
    for (const int32_t earlyChange : {0, 1}) {
        Pressling::LZWCompression codec(earlyChange);
        for (const Bytes& input : inputs) {
            EXPECT_EQ(Decompress(codec, Compress(codec, input)), input) << input.size() << " " << earlyChange;
        }
    }
}

TEST(LZWCompression, InputInSmallPieces)
{
    const Bytes data = MixedBytes(40000, 8);
    Pressling::LZWCompression codec(1);
    const Bytes packed = Compress(codec, data);
    const std::string trailer = "END";
    // At every piece size, decoding must stop after its end code and leave exactly the three
    // trailer bytes. The warning about them is captured and dropped. Compressing from pieces must
    // give the very bytes of the one-piece run.
    for (const size_t chunk : {size_t{0}, size_t{1}, size_t{2}, size_t{9}, size_t{4096}}) {
        ChunkedBuffer buffer(Str(packed) + trailer, chunk);
        std::istream in(&buffer);
        std::ostringstream out;
        testing::internal::CaptureStderr();
        codec.Decompress(in, out);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(out.str(), Str(data)) << chunk;
        EXPECT_EQ(buffer.Remaining(), trailer.size()) << chunk;

        ChunkedBuffer plain(Str(data), chunk);
        std::istream in2(&plain);
        std::ostringstream out2;
        codec.Compress(in2, out2);
        EXPECT_EQ(out2.str(), Str(packed)) << chunk;
    }
}

TEST(LZWCompression, OutputLimit)
{
    const Bytes data = MixedBytes(100000, 4);
    Pressling::LZWCompression codec(1);
    const Bytes packed = Compress(codec, data);
    // A limit of exactly the decoded size passes.
    EXPECT_EQ(Decode(packed, 1, data.size()), data);
    for (const uint64_t limit : {uint64_t{0}, uint64_t{700}, uint64_t{data.size() - 1}}) {
        std::string output;
        try {
            Pressling::LZWCompression limited(1, limit);
            RunCodec([&](std::istream& in, std::ostream& out) { limited.Decompress(in, out); }, packed, &output);
            ADD_FAILURE() << "no exception for " << limit;
        } catch (const Pressling::DecompressionException& e) {
            EXPECT_STREQ(e.what(), "Decoded data exceeds the expected size");
        }
        // Output that fails must stay within the limit and be a true prefix of the data.
        EXPECT_LE(output.size(), limit);
        EXPECT_EQ(output, Str(data).substr(0, output.size()));
    }
}

// Decoding to a stream and into a vector give the same bytes, errors and unread input where
// the output's room runs out (its growing sizes and the limit) and where the input ends.
TEST(LZWCompression, StreamAndVectorAgreeAtTheEdgesOfInputAndOutput)
{
    const Bytes source = MixedBytes(20000, 9);
    Pressling::LZWCompression encoder(1);
    // Stderr is captured over the whole loop because every stream with END behind it warns.
    testing::internal::CaptureStderr();
    for (const size_t around : {size_t{0}, size_t{4096}, size_t{8192}, size_t{16384}}) {
        // Sizes within 8 bytes of 0, 4096, 8192 and 16384 probe where the output's room grows.
        // Limits n and n - 1 probe the limit edge, and n = 0 tries limit 0 twice.
        for (size_t n = around < 8 ? 0 : around - 8; n <= around + 8; ++n) {
            const Bytes data(source.begin(), source.begin() + static_cast<ptrdiff_t>(n));
            const std::string stream = Str(Compress(encoder, data));
            for (const uint64_t limit : {uint64_t{n}, n == 0 ? uint64_t{0} : uint64_t{n - 1}}) {
                Pressling::LZWCompression codec(1, limit);
                const Outcome streamed = ThroughStream(codec, stream + "END");
                EXPECT_EQ(streamed, IntoVector(codec, stream + "END")) << n << " bytes, limit " << limit;
                if (limit == n) {
                    // With room for every byte the result is all the data, no error, and the three
                    // bytes of END left unread.
                    EXPECT_EQ(streamed, (Outcome{Str(data), "", 3})) << n << " bytes";
                }
            }
            Pressling::LZWCompression codec(1);
            // Every cut within the last 12 bytes must fail, and both ways out must fail alike.
            for (size_t cut = stream.size() < 12 ? 0 : stream.size() - 12; cut < stream.size(); ++cut) {
                const Outcome streamed = ThroughStream(codec, stream.substr(0, cut));
                EXPECT_FALSE(streamed.error.empty()) << n << " bytes cut to " << cut;
                EXPECT_EQ(streamed, IntoVector(codec, stream.substr(0, cut))) << n << " bytes cut to " << cut;
            }
        }
    }
    testing::internal::GetCapturedStderr();
}

TEST(LZWTable, WidthGrowsOneCodeEarlyWithEarlyChange)
{
    for (const int32_t earlyChange : {0, 1}) {
        Pressling::LZWTable table(earlyChange);
        EXPECT_EQ(table.GetWidth(), 9u);
        EXPECT_EQ(table.GetNextCode(), 258u);
        const uint32_t e = earlyChange == 1 ? 1 : 0;
        uint32_t previous = 'a';
        for (uint32_t next = 259; next <= 4096; ++next) {
            // Each Add chains onto the code added before. Entry c spells a followed by c - 257
            // b's, so its length is c - 256, and 4095 gives 3839.
            const BitSequence added = table.Add(previous, 'b');
            EXPECT_EQ(added.value, next - 1);
            previous = added.value;
            // With early change the width steps when next + 1 reaches a power of two, at next =
            // 511 rather than 512.
            const uint32_t expected = next + e >= 4096 ? 13 : next + e >= 2048 ? 12 : next + e >= 1024 ? 11 : next + e >= 512 ? 10 : 9;
            ASSERT_EQ(table.GetWidth(), expected) << next;
        }
        EXPECT_EQ(table.Length(4095), 3839u);
        try {
            table.Add(previous, 'c');
            ADD_FAILURE() << "no exception";
        } catch (const Pressling::DecompressionException& e) {
            EXPECT_STREQ(e.what(), "LZW table is full!");
        }
        // After Reset the width is back to 9 bits and 258 is no longer defined.
        table.Reset();
        EXPECT_EQ(table.GetWidth(), 9u);
        EXPECT_FALSE(table.Lookup(BitSequence(258, 9)));
    }
}

TEST(LZWTable, LookupFindAndSpell)
{
    Pressling::LZWTable table(1, true);
    const uint32_t ab = table.AddAndIndex('a', 'b').value;
    const uint32_t abc = table.AddAndIndex(ab, 'c').value;
    uint32_t code = 0;
    EXPECT_TRUE(table.Find('a', 'b', code));
    EXPECT_EQ(code, ab);
    EXPECT_TRUE(table.Find(ab, 'c', code));
    EXPECT_EQ(code, abc);
    EXPECT_FALSE(table.Find('a', 'c', code));
    EXPECT_TRUE(table.Lookup(BitSequence(abc, 9)));
    EXPECT_TRUE(table.Lookup(BitSequence(257, 9)));
    EXPECT_FALSE(table.Lookup(BitSequence(abc + 1, 9)));
    try {
        // The value 1 is small, but this sequence is 10 bits wide while the table is at 9, and it
        // is refused as too large.
        table.Lookup(BitSequence(1, 10));
        ADD_FAILURE() << "no exception";
    } catch (const Pressling::DecompressionException& e) {
        EXPECT_STREQ(e.what(), "LZW code is too large!");
    }
    uint8_t spelled[3];
    // Spell writes the whole string, three bytes for abc, so the buffer needs room for
    // Length(code) bytes.
    table.Spell(abc, spelled);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(spelled), 3), "abc");
    EXPECT_EQ(table.FirstByte(abc), 'a');
}

}  // namespace
