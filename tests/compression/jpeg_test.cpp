// JPEG decoding: line shapes, both ways out, skipped segments, input in pieces, failures, the
// output limit and the scan cap. Test streams are made with libjpeg's encoder here; the pixels
// are compared with djpeg's in tests/codec_driver/jpeg_oracle.py, and the scan cap with
// djpeg's own -maxscans here.
#include <gtest/gtest.h>

#include "support/jpeg_writer.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include <jpeglib.h>

#include "compression/exceptions.h"
#include "compression/jpeg.h"
#include "stream_helpers.h"

namespace {

using namespace PresslingTest;

using Options = ZavTest::JPEGWriteOptions;

// A pattern with detail in both directions, so every block has AC coefficients.
Bytes MakeJPEG(uint32_t width, uint32_t height, const Options& options)
{
    // The same buffer of width × components bytes is refilled for every row y. x counts bytes
    // rather than pixels, so in colour the three samples of one pixel differ. For x = 10 and y = 2
    // the byte is (70 + 6) ^ 2 = 78.
    std::vector<uint8_t> row(static_cast<size_t>(width) * static_cast<size_t>(options.components));
    return ZavTest::WriteJPEG(width, height, options, [&](uint32_t y) {
        for (size_t x = 0; x < row.size(); ++x) {
            row[x] = static_cast<uint8_t>((x * 7 + y * 3) ^ (x / 5));
        }
        return row.data();
    });
}

// Holds each row as it was delivered, plus the rows joined, so the tests can compare them with the
// single byte stream that Decompress writes.
struct Lines {
    std::vector<std::string> rows;
    std::string joined;
};

Lines DecodeRows(std::istream& in, uint64_t limit = Pressling::kNoOutputLimit)
{
    Lines lines;
    // Each callback copies exactly `length` bytes, and `joined` grows in delivery order.
    Pressling::JPEGCompression(limit).DecompressRows(in, [&](const uint8_t* row, uint32_t length) {
        lines.rows.emplace_back(reinterpret_cast<const char*>(row), length);
        lines.joined += lines.rows.back();
    });
    return lines;
}

Lines DecodeRows(const Bytes& jpeg)
{
    std::istringstream in(Str(jpeg));
    return DecodeRows(in);
}

// Counts the rows handed over before the failure. A stream that decodes is only recorded with
// ADD_FAILURE, which does not end the test, so the count is still stored. Every failure checked
// here must carry the one generic library message.
void ExpectJPEGError(const Bytes& input, size_t* rowsDelivered = nullptr)
{
    size_t rows = 0;
    std::istringstream in(Str(input));
    try {
        Pressling::JPEGCompression().DecompressRows(in, [&](const uint8_t*, uint32_t) { ++rows; });
        ADD_FAILURE() << "no exception";
    } catch (const Pressling::DecompressionException& e) {
        EXPECT_STREQ(e.what(), "JPEG Library error");
    }
    if (rowsDelivered != nullptr) {
        *rowsDelivered = rows;
    }
}

TEST(JPEGCompression, LinesOfGreyAndColourStreamsBothWaysOut)
{
    struct Case {
        Options options;
        uint32_t bytesPerPixel;
    };
    // bytesPerPixel follows the component count alone, whether or not the stream is progressive.
    // Neither 37 nor 29 is a multiple of 8, so the right and bottom blocks are partial.
    const Case cases[] = {
        {{1, false, 0, 0}, 1},
        {{3, false, 0, 0}, 3},
        {{3, true, 0, 0}, 3},
        {{1, true, 0, 0}, 1},
        {{3, false, 2, 0}, 3},
    };
    const uint32_t width = 37;
    const uint32_t height = 29;
    for (const Case& c : cases) {
        const Bytes jpeg = MakeJPEG(width, height, c.options);
        const Lines lines = DecodeRows(jpeg);
        ASSERT_EQ(lines.rows.size(), height);
        for (const std::string& row : lines.rows) {
            EXPECT_EQ(row.size(), width * c.bytesPerPixel);
        }
        Pressling::JPEGCompression codec;
        std::istringstream in(Str(jpeg));
        std::ostringstream out;
        codec.Decompress(in, out);
        // The stream form must be exactly the rows joined, with nothing between or after them.
        EXPECT_EQ(out.str(), lines.joined);
    }
}

TEST(JPEGCompression, SkippedSegmentsChangeNothing)
{
    const Bytes plain = MakeJPEG(64, 16, {3, false, 0, 0});
    for (const size_t size : {size_t{100}, size_t{10000}, size_t{60000}}) {
        const Bytes commented = MakeJPEG(64, 16, {3, false, 0, size});
        // The extra segment must really be in the stream, at more than twice `size` bytes of
        // growth, or equal output would prove nothing.
        EXPECT_GT(commented.size(), plain.size() + 2 * size);
        EXPECT_EQ(DecodeRows(commented).joined, DecodeRows(plain).joined) << size;
    }
}

TEST(JPEGCompression, InputInPiecesGivesTheSameLines)
{
    const Bytes jpeg = MakeJPEG(300, 200, {3, true, 0, 5000});
    // More than 12288 bytes, so even 4096-byte pieces split the stream at least three times.
    ASSERT_GT(jpeg.size(), 3 * 4096u);
    const std::string expected = DecodeRows(jpeg).joined;
    for (const size_t chunk : {size_t{0}, size_t{1}, size_t{13}, size_t{4096}, size_t{5000}}) {
        ChunkedBuffer buffer(Str(jpeg), chunk);
        std::istream in(&buffer);
        EXPECT_EQ(DecodeRows(in).joined, expected) << chunk;
    }
}

TEST(JPEGCompression, BadStreams)
{
    // Starts at 99, so a helper that failed to store the count could not pass the zero checks.
    size_t rows = 99;
    ExpectJPEGError(FromString("this is not a JPEG stream at all"), &rows);
    EXPECT_EQ(rows, 0u);
    ExpectJPEGError({}, &rows);
    EXPECT_EQ(rows, 0u);
    const Bytes jpeg = MakeJPEG(64, 64, {1, false, 0, 0});
    // Half of a 64-row stream may yield some rows before it fails, but never all of them.
    ExpectJPEGError(Bytes(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(jpeg.size() / 2)), &rows);
    EXPECT_LT(rows, 64u);
    ExpectJPEGError(Bytes(jpeg.begin(), jpeg.begin() + 20));
}

TEST(JPEGCompression, DeclaredSizeBeyondTheLimitIsRefusedBeforeDecoding)
{
    const Bytes jpeg = MakeJPEG(40, 10, {3, false, 0, 0});
    std::istringstream exact(Str(jpeg));
    // 40 × 10 × 3 = 1200 bytes. A limit of exactly the decoded size passes, and 1199 is refused.
    EXPECT_EQ(DecodeRows(exact, 40 * 10 * 3).rows.size(), 10u);
    std::istringstream in(Str(jpeg));
    size_t rows = 0;
    try {
        Pressling::JPEGCompression(40 * 10 * 3 - 1).DecompressRows(in, [&](const uint8_t*, uint32_t) { ++rows; });
        FAIL() << "no exception";
    } catch (const Pressling::DecompressionException& e) {
        EXPECT_STREQ(e.what(), "Decoded data exceeds the expected size");
    }
    // No row reached the callback, so the size in the header is checked before any decoding.
    EXPECT_EQ(rows, 0u);
}

TEST(JPEGCompression, ExceptionsOfTheCallbackAndTheInputPassThrough)
{
    const Bytes jpeg = MakeJPEG(16, 16, {1, false, 0, 0});
    std::istringstream in(Str(jpeg));
    // The callback's own exception type arrives unchanged and is not turned into a
    // DecompressionException.
    EXPECT_THROW(Pressling::JPEGCompression().DecompressRows(
                     in, [](const uint8_t*, uint32_t) { throw std::runtime_error("row refused"); }),
                 std::runtime_error);

    class FailingBuffer : public std::streambuf {
    protected:
        int_type underflow() override { throw std::logic_error("device gone"); }
    };
    FailingBuffer failing;
    std::istream broken(&failing);
    // With badbit in exceptions(), the istream rethrows what underflow threw, so the decoder meets
    // the logic_error itself and must let it pass.
    broken.exceptions(std::ios::badbit);
    EXPECT_THROW(DecodeRows(broken), std::logic_error);
}

// A legal scan script for one component of exactly `count` scans (64 to 694): the DC scan,
// a first scan of each AC coefficient on its own, and successive-approximation refinements
// of one bit each, spread over the 63 coefficients (at most 10 each).
std::vector<jpeg_scan_info> RefinementScript(int count)
{
    // For count 300 there are 236 refinements. 236 / 63 = 3 and 236 % 63 = 47, so coefficients 1
    // to 47 take 4 bits and 48 to 63 take 3, and 1 + 63 + 188 + 48 = 300. Count 694 gives every
    // coefficient 10 bits.
    const int refinements = count - 64;
    std::vector<jpeg_scan_info> scans;
    scans.push_back({1, {0, 0, 0, 0}, 0, 0, 0, 0});
    for (int k = 1; k < 64; ++k) {
        const int bits = refinements / 63 + (k - 1 < refinements % 63 ? 1 : 0);
        // The first scan of coefficient k drops `bits` low bits (Al = bits). Each refinement then
        // lowers Ah and Al by one until Al reaches 0.
        scans.push_back({1, {0, 0, 0, 0}, k, k, 0, bits});
        for (int al = bits - 1; al >= 0; --al) {
            scans.push_back({1, {0, 0, 0, 0}, k, k, al + 1, al});
        }
    }
    return scans;
}

// What djpeg, run with the options, makes of the stream: its samples (the bytes after the
// binary PNM header), or its error text when it refused the stream.
struct DjpegResult {
    bool decoded;
    std::string pixels;
    std::string err;
};

DjpegResult Djpeg(const Bytes& jpeg, const std::vector<std::string>& options)
{
    ZavTest::TempDir dir;
    ZavTest::ProcessOptions run;
    run.args = options;
    run.args.push_back("-pnm");
    run.args.push_back(dir.Write("in.jpg", Str(jpeg)).string());
    const ZavTest::ProcessResult result = ZavTest::RunProcess("/usr/bin/djpeg", run);
    if (result.status != 0) {
        return {false, "", result.err};
    }
    // "P5" or "P6", width, height, maximum, one white-space byte, then the samples.
    std::istringstream header(result.out);
    std::string magic;
    unsigned width = 0, height = 0, maximum = 0;
    header >> magic >> width >> height >> maximum;
    // After the maximum is read, tellg stands on the single white-space byte, so one more byte
    // lands on the first sample.
    const auto start = static_cast<size_t>(header.tellg()) + 1;
    return {true, result.out.substr(start), result.err};
}

TEST(JPEGCompression, ScanCapAgreesWithDjpegMaxscans)
{
    // The codec's cap must equal the -maxscans value passed to djpeg below, or the 300 and 301
    // cases could disagree.
    ASSERT_EQ(Pressling::JPEGCompression::kMaxScans, 300u);
    struct Case {
        const char* name;
        Options options;
        bool decodes;
    };
    const Case cases[] = {
        {"ordinary progressive, grey", {1, true, 0, 0}, true},
        {"ordinary progressive, colour", {3, true, 0, 0}, true},
        {"300 scans", {.components = 1, .scans = RefinementScript(300)}, true},
        {"301 scans", {.components = 1, .scans = RefinementScript(301)}, false},
        {"694 scans", {.components = 1, .scans = RefinementScript(694)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes jpeg = MakeJPEG(64, 48, c.options);
        // The stream is a good one: djpeg without a cap decodes every case.
        const DjpegResult uncapped = Djpeg(jpeg, {});
        ASSERT_TRUE(uncapped.decoded) << uncapped.err;
        const DjpegResult capped = Djpeg(jpeg, {"-maxscans", "300"});
        // djpeg with the cap settles which cases count as too many scans.
        EXPECT_EQ(capped.decoded, c.decodes) << capped.err;

        std::istringstream in(Str(jpeg));
        size_t rows = 0;
        std::string pixels;
        try {
            Pressling::JPEGCompression().DecompressRows(in, [&](const uint8_t* row, uint32_t length) {
                ++rows;
                pixels.append(reinterpret_cast<const char*>(row), length);
            });
            EXPECT_TRUE(c.decodes) << "decoded " << rows << " rows";
            // A stream that decodes must give djpeg's samples byte for byte.
            EXPECT_EQ(pixels, uncapped.pixels);
        } catch (const Pressling::DecompressionException& e) {
            EXPECT_FALSE(c.decodes);
            EXPECT_STREQ(e.what(), "JPEG stream has too many scans");
            EXPECT_EQ(rows, 0u);  // a progressive stream is read whole before its first line
        }
    }
}

}  // namespace
