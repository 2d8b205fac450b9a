// TIFF horizontal predictor: the worked examples, partial input, and construction limits.
// libtiff's own differencing is compared in tests/codec_driver/predictor_oracle.py.
#include <gtest/gtest.h>

#include "compression/exceptions.h"
#include "compression/predictor.h"
#include "stream_helpers.h"

namespace {

using namespace PresslingTest;

TEST(TIFFPrediction, WorkedExamples)
{
    struct Case {
        uint32_t colors;
        uint32_t columns;
        Bytes samples;
        Bytes differences;
    };
    // Each difference is the sample minus the same sample of the pixel before, mod 256, and the
    // first pixel of each row is kept. 100 - 200 = -100 becomes 156, and 0 - 255 becomes 1. In the
    // two-row case the second row starts over from its own first pixel.
    const Case cases[] = {
        {1, 4, {1, 2, 3, 4}, {1, 1, 1, 1}},
        {3, 2, {10, 20, 30, 15, 25, 35}, {10, 20, 30, 5, 5, 5}},
        {3, 2, {10, 20, 30, 15, 25, 35, 10, 20, 30, 15, 25, 35}, {10, 20, 30, 5, 5, 5, 10, 20, 30, 5, 5, 5}},
        {1, 2, {200, 100}, {200, 156}},
        {2, 3, {0, 255, 1, 0, 3, 2}, {0, 255, 1, 1, 2, 2}},
        {4, 1, {9, 8, 7, 6}, {9, 8, 7, 6}},
        {1, 3, {}, {}},
    };
    for (const Case& c : cases) {
        Pressling::TIFFPrediction codec(c.colors, 8, c.columns);
        EXPECT_EQ(Compress(codec, c.samples), c.differences);
        EXPECT_EQ(Decompress(codec, c.differences), c.samples);
    }
}

TEST(TIFFPrediction, DecoderEndsQuietlyOnlyAtPixelBoundariesOrInTheFirstPixel)
{
    Pressling::TIFFPrediction codec(3, 8, 2);
    const Bytes differences = {10, 20, 30, 5, 5, 5};
    const Bytes samples = {10, 20, 30, 15, 25, 35};
    for (size_t size = 0; size <= 6; ++size) {
        const Bytes input(differences.begin(), differences.begin() + static_cast<ptrdiff_t>(size));
        const Bytes formed(samples.begin(), samples.begin() + static_cast<ptrdiff_t>(size));
        std::string output;
        // With 3 colors and 2 columns a row is 6 bytes. Ending within the first pixel (up to 3
        // bytes) or at the row's end is quiet. Ending at 4 or 5 bytes fails, but the bytes already
        // formed were written.
        const bool quiet = size <= 3 || size == 6;
        try {
            RunCodec([&](std::istream& in, std::ostream& out) { codec.Decompress(in, out); }, input, &output);
            EXPECT_TRUE(quiet) << size;
            EXPECT_EQ(Decompress(codec, input), formed);
        } catch (const Pressling::DecompressionException& e) {
            EXPECT_FALSE(quiet) << size;
            EXPECT_STREQ(e.what(), "Row data is incomplete");
            EXPECT_EQ(output, Str(formed));
        }
    }
}

TEST(TIFFPrediction, EncoderRefusesAPartialRowAfterTheWholeOnes)
{
    Pressling::TIFFPrediction codec(1, 8, 4);
    std::string output;
    try {
        // The first four samples make a whole row and are written as 1, 1, 1, 1 before the two
        // left over are refused.
        RunCodec([&](std::istream& in, std::ostream& out) { codec.Compress(in, out); }, {1, 2, 3, 4, 5, 6}, &output);
        FAIL() << "no exception";
    } catch (const Pressling::CompressionException& e) {
        EXPECT_STREQ(e.what(), "Unexpected end of input");
    }
    EXPECT_EQ(output, Str({1, 1, 1, 1}));
}

TEST(TIFFPrediction, ConstructionLimits)
{
    struct Case {
        uint32_t colors;
        uint32_t bits;
        uint32_t columns;
        const char* message;
    };
    // Colors are checked first, so 0 colors with 16 bits and 0 columns reports colors. Only the
    // missing-column case is a plain error. Bad colors or bits count as unimplemented.
    const Case cases[] = {
        {5, 8, 10, "Unsupported number of colors for TIFF prediction"},
        {0, 8, 10, "Unsupported number of colors for TIFF prediction"},
        {0, 16, 0, "Unsupported number of colors for TIFF prediction"},
        {3, 16, 10, "Bits per component must be 8"},
        {3, 8, 0, "Unable to perform TIFF prediction with no column data"},
    };
    for (const Case& c : cases) {
        try {
            Pressling::TIFFPrediction codec(c.colors, c.bits, c.columns);
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const Pressling::Exception& e) {
            EXPECT_STREQ(e.what(), c.message);
            const bool unimplemented = dynamic_cast<const Pressling::UnimplementedException*>(&e) != nullptr;
            EXPECT_EQ(unimplemented, std::string(c.message).find("column") == std::string::npos);
        }
    }
}

// Rows far larger than the input: memory follows the bytes that arrive, not the row size.
TEST(TIFFPrediction, HugeRowsCostOnlyWhatArrives)
{
    // A row here is 4 × 0xFFFFFFFF bytes. Decoding 8000 bytes, a whole number of pixels, ends
    // quietly with all 8000 out. The encoder fails because the row never completes.
    Pressling::TIFFPrediction codec(4, 8, 0xFFFFFFFFu);
    const Bytes input = MixedBytes(10000, 3);
    const Bytes decoded = Decompress(codec, Bytes(input.begin(), input.begin() + 8000));
    EXPECT_EQ(decoded.size(), 8000u);
    try {
        Compress(codec, input);
        FAIL() << "no exception";
    } catch (const Pressling::CompressionException& e) {
        EXPECT_STREQ(e.what(), "Unexpected end of input");
    }
}

// In place, the decoder gives what it writes to a stream, and fails where that fails, for data
// that ends anywhere in the first rows.
TEST(TIFFPrediction, InPlaceAgreesWithTheStream)
{
    // 49 bytes hold four rows of three pixels at four colors, plus one byte, so every end point
    // from empty to past the fourth row is tried.
    const Bytes data = MixedBytes(3 * 4 * 4 + 1, 12);
    for (uint32_t colors = 1; colors <= 4; ++colors) {
        // One const codec serves every in-place call, while each streamed run gets a fresh codec.
        const Pressling::TIFFPrediction codec(colors, 8, 3);
        for (size_t n = 0; n <= data.size(); ++n) {
            const std::string input = Str(data).substr(0, n);
            Pressling::TIFFPrediction streamCodec(colors, 8, 3);
            const Outcome streamed = ThroughStream(streamCodec, input);
            Bytes bytes(data.begin(), data.begin() + static_cast<ptrdiff_t>(n));
            std::string error;
            try {
                codec.DecompressInPlace(bytes.data(), bytes.size());
            } catch (const std::exception& e) {
                error = Describe(e);
            }
            EXPECT_EQ(error, streamed.error) << colors << " colors, " << n << " bytes";
            if (error.empty()) {
                EXPECT_EQ(Str(bytes), streamed.output) << colors << " colors, " << n << " bytes";
            }
        }
    }
}

TEST(TIFFPrediction, RoundTripsAcrossChunks)
{
    const Bytes data = MixedBytes(3 * 70001 * 2, 6);  // two rows of 70001 three-sample pixels
    // 70001 columns make each row 210003 bytes. Both rows must come back unchanged, the second
    // restarting from its own first pixel.
    Pressling::TIFFPrediction codec(3, 8, 70001);
    EXPECT_EQ(Decompress(codec, Compress(codec, data)), data);
}

}  // namespace
