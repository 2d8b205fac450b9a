/*
 * Tests the MORVO bitmap encoding and the Raw format through Bitmap::Encode, Bitmap::Decode and
 * Bitmap::DecodeMORVOTop. Encode writes a two-byte big-endian length, then one record per row. A
 * record is a level-1 byte flagging groups of 64 row bytes, a byte per flagged group flagging its
 * subgroups of 8, a byte per flagged subgroup flagging changed bytes, then the data bytes. Decode
 * takes the records alone, so Records strips the length. The tests pin worked examples, limits,
 * malformed input, random round trips and area encoding against a crop.
 */
#include "bitmap_fixtures.h"
#include "common/exception.h"
#include "image/bitmap.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <streambuf>

using Pixmill::Bitmap;
using Pixmill::BitmapException;
using Pixmill::BitmapFormat;

using PixmillTest::ExpectBitmapError;

namespace {

using Bytes = std::vector<uint8_t>;

// Encodes into a stringstream, which can seek back for the length written in front, and returns
// every byte written.
Bytes Encoded(const Bitmap& bitmap, BitmapFormat format)
{
    std::stringstream out;
    bitmap.Encode(format, out);
    const std::string s = out.str();
    return Bytes(s.begin(), s.end());
}


// The length, then the records; a reader passes the records alone to Decode.
Bytes Records(const Bytes& stream) { return Bytes(stream.begin() + 2, stream.end()); }

TEST(MORVOTest, WorkedExampleEncodesByteForByte)
{
    const Bitmap bitmap(Bytes{0x80, 0x01, 0x80, 0x03, 0x80, 0x03}, 16, 3);
    // Row 0 differs from the white row above in bytes 0 and 1: 0x80 (group 0), 0x80 (subgroup 0),
    // 0xC0 (places 0 and 1), then 0x80 and 0x01. Row 1 differs only in byte 1, and its data 0x02
    // is 0x01 XOR 0x03. Row 2 repeats row 1 and costs 0x00; 5 + 4 + 1 = 10 gives the length
    // 0x000A.
    const Bytes expected = {0x00, 0x0A, 0x80, 0x80, 0xC0, 0x80, 0x01, 0x80, 0x80, 0x40, 0x02, 0x00};
    EXPECT_EQ(Encoded(bitmap, BitmapFormat::MORVO), expected);

    const Bitmap decoded = Bitmap::Decode(Records(expected), 16, 3, BitmapFormat::MORVO);
    EXPECT_EQ(decoded.GetWidth(), 16u);
    EXPECT_EQ(decoded.GetHeight(), 3u);
    EXPECT_EQ(decoded.GetData(), bitmap.GetData());
}

TEST(MORVOTest, SecondGroupExample)
{
    // A 128-byte row whose only changed byte is d = 100 (group 1, subgroup 4, place 4).
    Bytes row(128, 0);
    row[100] = 0x3C;
    const Bitmap bitmap(row, 1024, 1);
    // Flags count from the most significant bit, so 0x40 marks group 1 and each 0x08 marks
    // position 4; four record bytes in all.
    EXPECT_EQ(Encoded(bitmap, BitmapFormat::MORVO), (Bytes{0x00, 0x04, 0x40, 0x08, 0x08, 0x3C}));
    EXPECT_EQ(Bitmap::Decode(Bytes{0x40, 0x08, 0x08, 0x3C}, 1024, 1, BitmapFormat::MORVO).GetData(), row);
}

TEST(MORVOTest, WhiteRowsCostOneByteEach)
{
    for (const uint32_t height : {1u, 5u, 255u, 300u}) {
        const Bytes stream = Encoded(Bitmap(40, height), BitmapFormat::MORVO);
        // A row equal to the one above, the first compared with all white, is the lone 0x00, so
        // 300 rows give the length 0x01, 0x2C plus 300 bytes.
        ASSERT_EQ(stream.size(), 2u + height);
        EXPECT_EQ(stream[0], height >> 8);
        EXPECT_EQ(stream[1], height & 0xFF);
        EXPECT_EQ(Records(stream), Bytes(height, 0));
    }
    const Bitmap white = Bitmap::Decode(Bytes(7, 0), 333, 1, BitmapFormat::MORVO);
    EXPECT_EQ(white.GetHeight(), 7u);
    EXPECT_EQ(white.GetWidth(), 333u);
    EXPECT_TRUE(white.GetBoundingBox() == Pixmill::Rectangle(0, 0, 0, 0));
}

TEST(MORVOTest, WidthAndHeightLimits)
{
    const Bytes wide = Encoded(Bitmap(4096, 1), BitmapFormat::MORVO);
    // 512 bytes per row is the most a record addresses, 8 groups × 8 subgroups × 8 places, so 4096
    // pixels is the widest row.
    EXPECT_EQ(wide, (Bytes{0x00, 0x01, 0x00}));

    for (const auto& testCase :
         {std::pair{Bitmap(4097, 1), "Bitmap width exceeds supported width for MORVO compression"},
          std::pair{Bitmap(16, 0), "Bitmap has no height"}}) {
        const Bitmap& bitmap = testCase.first;
        const char* message = testCase.second;
        std::stringstream out;
        ExpectBitmapError([&] { bitmap.Encode(BitmapFormat::MORVO, out); }, message);
        // Both errors leave the two zero bytes reserved for the length in the stream and no record
        // after them.
        EXPECT_EQ(out.str(), std::string(2, '\0'));  // only the length's placeholder
    }
}

// Rows that change every byte of a 4096-pixel row cost 1 + 8 + 64 + 512 = 585 bytes;
// unchanged rows cost 1. 112 x 585 + 15 = 65535 is the largest stream.
Bitmap BitmapWithRecordTotal(uint32_t unchangedRows)
{
    // Starts with no rows; each alternating black and white row of 512 bytes changes every byte of
    // the row above.
    Bitmap bitmap(4096, 0);
    const Bytes black(512, 0xFF), white(512, 0x00);
    for (int i = 0; i < 112; ++i) {
        bitmap.AppendRow(i % 2 == 0 ? black : white);
    }
    for (uint32_t i = 0; i < unchangedRows; ++i) {
        bitmap.AppendRow(white);
    }
    return bitmap;
}

TEST(MORVOTest, SizeLimitIsSeenAtExactly65536)
{
    const Bytes largest = Encoded(BitmapWithRecordTotal(15), BitmapFormat::MORVO);
    // 112 × 585 = 65520 plus 15 one-byte rows gives 65535, the largest length two bytes hold,
    // written as 0xFF 0xFF.
    ASSERT_EQ(largest.size(), 2u + 65535u);
    EXPECT_EQ(largest[0], 0xFF);
    EXPECT_EQ(largest[1], 0xFF);
    EXPECT_EQ(Bitmap::Decode(Records(largest), 4096, 0, BitmapFormat::MORVO).GetData(),
              BitmapWithRecordTotal(15).GetData());

    // The encoder stops at the record that passes the limit, however many rows follow:
    // the placeholder and the 65535 bytes of records before it stay in the stream.
    for (const uint32_t unchangedRows : {16u, 17u, 5000u}) {
        SCOPED_TRACE(unchangedRows);
        std::stringstream out;
        ExpectBitmapError([&] { BitmapWithRecordTotal(unchangedRows).Encode(BitmapFormat::MORVO, out); },
                          "Unable to compress bitmap to under maximum size of 65536 bytes");
        // The placeholder is never filled in on failure, so the first two bytes stay zero.
        EXPECT_EQ(out.str().size(), 2u + 65535u);
        EXPECT_EQ(out.str().substr(0, 2), std::string(2, '\0'));
    }
}

TEST(MORVOTest, LengthIsWrittenWhereTheGraphicStarted)
{
    std::stringstream out;
    out << "{SG;";
    // The length lands in the two bytes where encoding began, offset 4 after the prefix, and the
    // records follow them.
    Bitmap(Bytes{0x80, 0x01, 0x80, 0x03, 0x80, 0x03}, 16, 3).Encode(BitmapFormat::MORVO, out);
    out << "|}";
    const std::string text = out.str();
    EXPECT_EQ(text.substr(0, 4), "{SG;");
    EXPECT_EQ(text.substr(4, 2), std::string("\x00\x0A", 2));
    EXPECT_EQ(text.size(), 4u + 12u + 2u);
    EXPECT_EQ(text.substr(16), "|}");
}

// A stream that cannot seek back cannot receive the length in front.
TEST(MORVOTest, UnseekableOutputIsRefused)
{
    // Only overflow is overridden, so seeking falls back to std::streambuf's default seekoff,
    // which fails; the sink stays empty, so the encoder finds this out before writing the
    // placeholder.
    struct Sink : std::streambuf {
        std::string bytes;
        int_type overflow(int_type c) override
        {
            bytes.push_back(static_cast<char>(c));
            return c;
        }
    } sink;
    std::ostream out(&sink);
    ExpectBitmapError([&] { Bitmap(8, 1).Encode(BitmapFormat::MORVO, out); }, "Unable to write bitmap data");
    EXPECT_TRUE(sink.bytes.empty());
}

TEST(MORVOTest, RawFormatAndUnknownFormats)
{
    Bitmap bitmap(10, 2);
    bitmap.SetPixel(9, 1, true);
    const Bytes raw = Encoded(bitmap, BitmapFormat::Raw);
    // Raw keeps rows as stored: 10 pixels take 2 bytes per row, and pixel (9, 1) is byte 3, bit 9
    // mod 8 = 1 from the top, hence 0x40.
    EXPECT_EQ(raw, (Bytes{0x00, 0x00, 0x00, 0x40}));
    EXPECT_TRUE(Encoded(Bitmap(0, 0), BitmapFormat::Raw).empty());
    EXPECT_EQ(Bitmap::Decode(raw, 10, 2, BitmapFormat::Raw).GetData(), raw);
    // Raw decoding wants exactly bytes per row × height: height 3 needs 6 bytes but gets 4, and 5
    // bytes fit no 10 × 2 bitmap.
    ExpectBitmapError([&] { Bitmap::Decode(raw, 10, 3, BitmapFormat::Raw); },
                      "Pixel data does not match the bitmap size");
    ExpectBitmapError([&] { Bitmap::Decode(Bytes(5), 10, 2, BitmapFormat::Raw); },
                      "Pixel data does not match the bitmap size");

    std::stringstream out;
    ExpectBitmapError([&] { bitmap.Encode(static_cast<BitmapFormat>(2), out); }, "Unknown bitmap format specified");
    EXPECT_TRUE(out.str().empty());
    ExpectBitmapError([&] { Bitmap::Decode(raw, 10, 2, static_cast<BitmapFormat>(2)); },
                      "Unknown compression format specified");
}

TEST(MORVOTest, DecodeIgnoresTheHeightArgument)
{
    // 0xF0 in the row's only byte, then an unchanged row; the height comes from the record count,
    // and no records give no rows.
    const Bytes twoRecords = {0x80, 0x80, 0x80, 0xF0, 0x00};
    for (const uint32_t height : {0u, 1u, 2u, 1000u}) {
        const Bitmap decoded = Bitmap::Decode(twoRecords, 8, height, BitmapFormat::MORVO);
        EXPECT_EQ(decoded.GetHeight(), 2u);
        EXPECT_EQ(decoded.GetData(), (Bytes{0xF0, 0xF0}));
    }
    EXPECT_EQ(Bitmap::Decode(Bytes{}, 8, 5, BitmapFormat::MORVO).GetHeight(), 0u);
}

TEST(MORVOTest, MalformedRecordsAreRefused)
{
    struct Case {
        const char* what;
        uint32_t width;
        Bytes data;
    };
    // Each case ends early or names a byte the row lacks: an 8-pixel row has only byte 0, and 0xFF
    // flags eight groups with one group byte behind.
    const Case cases[] = {
        {"data byte missing", 8, {0x80, 0x80, 0x80}},
        {"level-3 byte missing", 8, {0x80, 0x80}},
        {"level-2 byte missing", 8, {0x80}},
        {"byte 1 of a 1-byte row", 8, {0x80, 0x80, 0x40, 0x01}},
        {"byte 2 of a 2-byte row", 16, {0x80, 0x80, 0x20, 0x01}},
        {"group 1 of a 64-byte row", 512, {0x40, 0x80, 0x80, 0x01}},
        {"any byte of a row of width 0", 0, {0x80, 0x80, 0x80, 0x01}},
        {"good record, then a cut one", 16, {0x80, 0x80, 0xC0, 0x80, 0x01, 0x80, 0x80}},
        {"eight groups announced, one given", 4096, {0xFF, 0x80, 0x80, 0x01}},
        {"more than 65535 bytes", 8, Bytes(65536, 0x00)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectBitmapError([&] { Bitmap::Decode(c.data, c.width, 1, BitmapFormat::MORVO); }, "MORVO data invalid");
    }
    // Wider rows than a record can address would let each data byte grow a huge row.
    ExpectBitmapError([] { Bitmap::Decode(Bytes{0x00}, 4097, 1, BitmapFormat::MORVO); },
                      "Bitmap width exceeds supported width for MORVO compression");
    ExpectBitmapError([] { Bitmap::Decode(Bytes{0x00}, UINT32_MAX, 1, BitmapFormat::MORVO); },
                      "Bitmap width exceeds supported width for MORVO compression");
}

// Counts a record's bytes from its definition: the level-1 byte, one per group used,
// one per subgroup used, one per changed byte.
std::size_t ExpectedRecordBytes(const Bitmap& bitmap)
{
    // Recomputes the record size apart from the encoder: each row is compared with the one above,
    // starting from zero bytes, and a changed byte d marks group d / 64 and subgroup d / 8.
    std::size_t total = 0;
    Bytes above(bitmap.GetBytesPerRow(), 0);
    for (uint32_t y = 0; y < bitmap.GetHeight(); ++y) {
        const Bytes row = bitmap.GetRow(y);
        bool groups[8] = {}, subgroups[64] = {};
        std::size_t changed = 0;
        for (std::size_t d = 0; d < row.size(); ++d) {
            if (row[d] != above[d]) {
                ++changed;
                groups[d / 64] = true;
                subgroups[d / 8] = true;
            }
        }
        total += 1 + changed + std::count(std::begin(groups), std::end(groups), true) +
                 std::count(std::begin(subgroups), std::end(subgroups), true);
        above = row;
    }
    return total;
}

TEST(MORVOTest, RandomBitmapsRoundTrip)
{
    // A fixed seed keeps the cases stable; the widths sit around 1, 8 and 64 bytes per row and
    // include the 4096-pixel limit.
    std::mt19937 rng(2024);
    const uint32_t widths[] = {1, 7, 8, 9, 63, 64, 65, 100, 511, 512, 513, 1000, 2048, 4095, 4096};
    for (int round = 0; round < 60; ++round) {
        const uint32_t width = widths[round % std::size(widths)];
        const uint32_t height = 1 + rng() % 40;
        const double density = std::array{0.0005, 0.01, 0.2, 0.5}[round % 4];
        Bitmap bitmap = PixmillTest::Random(rng, width, height, density, /*dirtyPadding=*/round % 3 == 0);
        // Repeat some rows, as labels do, so unchanged records appear too.
        for (uint32_t y = 1; y < height; y += 3) {
            bitmap.CopyRow(y - 1, y);
        }
        SCOPED_TRACE(testing::Message() << width << "x" << height << " density " << density);

        const Bytes stream = Encoded(bitmap, BitmapFormat::MORVO);
        ASSERT_GE(stream.size(), 2u);
        const std::size_t n = (std::size_t{stream[0]} << 8) | stream[1];
        EXPECT_EQ(n, stream.size() - 2);
        EXPECT_EQ(n, ExpectedRecordBytes(bitmap));

        // Height 0 is passed since Decode takes the height from the records.
        const Bitmap decoded = Bitmap::Decode(Records(stream), width, 0, BitmapFormat::MORVO);
        EXPECT_EQ(decoded.GetWidth(), width);
        EXPECT_EQ(decoded.GetHeight(), height);
        EXPECT_EQ(decoded.GetData(), bitmap.GetData());
    }
}

// Decoding only the top rows gives those rows of the encoded bitmap; the records below are
// still checked, with Decode's failures.
TEST(MORVOTest, DecodingTheTopRowsOnly)
{
    std::mt19937 rng(5);
    for (const uint32_t width : {9u, 512u, 4096u}) {
        const uint32_t height = 30;
        Bitmap bitmap = PixmillTest::Random(rng, width, height, 0.05);
        for (uint32_t y = 2; y < height; y += 4) {
            bitmap.CopyRow(y - 1, y);
        }
        const Bytes records = Records(Encoded(bitmap, BitmapFormat::MORVO));
        for (const uint32_t rows : {0u, 1u, 17u, height - 1, height, height + 1, UINT32_MAX}) {
            SCOPED_TRACE(testing::Message() << width << " wide, top " << rows << " rows");
            // The result keeps min(rows, height) rows, matching the top of the full bitmap's data.
            const Bitmap top = Bitmap::DecodeMORVOTop(records, width, rows);
            const uint32_t kept = std::min(rows, height);
            EXPECT_EQ(top.GetWidth(), width);
            EXPECT_EQ(top.GetHeight(), kept);
            EXPECT_EQ(top.GetData(), Bytes(bitmap.GetData().begin(),
                                           bitmap.GetData().begin() + std::size_t{kept} * bitmap.GetBytesPerRow()));
        }

        // A fault in the last record, far below the rows kept: a record cut short, and one
        // naming byte 448, past the end of the narrower rows.
        std::vector<Bytes> faults = {Bytes{0x80}};
        // 0x01 flags group 7, and 7 × 64 = 448; that byte exists only in rows of at least 449
        // bytes, so narrower widths get this fault.
        if (width < 448 * 8) {
            faults.push_back(Bytes{0x01, 0x80, 0x80, 0xAA});
        }
        for (const Bytes& fault : faults) {
            Bytes bad = records;
            bad.insert(bad.end(), fault.begin(), fault.end());
            // Even with 0 rows kept the bad tail is found, so every record is still parsed.
            for (const uint32_t rows : {0u, 1u, height}) {
                ExpectBitmapError([&] { Bitmap::DecodeMORVOTop(bad, width, rows); }, "MORVO data invalid");
            }
        }
    }
    ExpectBitmapError([] { Bitmap::DecodeMORVOTop(Bytes{0x00}, 4097, 0); },
                      "Bitmap width exceeds supported width for MORVO compression");
    ExpectBitmapError([] { Bitmap::DecodeMORVOTop(Bytes(65536, 0x00), 8, 0); }, "MORVO data invalid");
}

// Encoding an area gives the bytes of the cropped bitmap's encoding, without the crop.
TEST(MORVOTest, AreaEncodesAsItsCrop)
{
    std::mt19937 rng(77);
    const uint32_t widths[] = {1, 8, 13, 64, 100, 517, 4200};
    for (int round = 0; round < 40; ++round) {
        const uint32_t width = widths[round % std::size(widths)];
        const uint32_t height = 1 + rng() % 30;
        const Bitmap bitmap = PixmillTest::Random(rng, width, height, 0.3, /*dirtyPadding=*/round % 2 == 0);
        // left < width and top < height; right lies in left + 1 to width and bottom in top + 1 to
        // height, so the area is never empty and never leaves the bitmap.
        const uint32_t left = rng() % width;
        const uint32_t top = rng() % height;
        const Pixmill::Rectangle area(left, top, left + 1 + rng() % (width - left), top + 1 + rng() % (height - top));
        SCOPED_TRACE(testing::Message() << width << "x" << height << " area " << area.topLeft.x << "," << area.topLeft.y
                                        << " " << area.GetWidth() << "x" << area.GetHeight());
        const Bitmap crop = bitmap.Crop(area);
        for (const BitmapFormat format : {BitmapFormat::Raw, BitmapFormat::MORVO}) {
            std::stringstream expected;
            std::stringstream actual;
            std::string expectedError;
            std::string actualError;
            try {
                crop.Encode(format, expected);
            } catch (const BitmapException& e) {
                expectedError = e.what();
            }
            try {
                // Error texts are compared too, since areas wider than 4096 pixels fail MORVO in
                // both paths, and the bytes written up to the failure must match as well.
                bitmap.Encode(format, actual, area);
            } catch (const BitmapException& e) {
                actualError = e.what();
            }
            EXPECT_EQ(actualError, expectedError);
            EXPECT_EQ(actual.str(), expected.str());
        }
    }

    // The area is checked as Crop checks it, before anything is written.
    const Bitmap bitmap(16, 4);
    // A right edge at or left of the left edge is an invalid size; a right or bottom edge past 16
    // or 4 is out of range.
    const std::pair<Pixmill::Rectangle, const char*> bad[] = {
        {Pixmill::Rectangle(4, 0, 2, 4), "Invalid size"},
        {Pixmill::Rectangle(0, 0, 0, 4), "Invalid size"},
        {Pixmill::Rectangle(0, 0, 17, 4), "Index out of range"},
        {Pixmill::Rectangle(0, 1, 16, 5), "Index out of range"},
    };
    for (const auto& entry : bad) {
        const Pixmill::Rectangle area = entry.first;
        for (const BitmapFormat format : {BitmapFormat::Raw, BitmapFormat::MORVO}) {
            std::stringstream out;
            ExpectBitmapError([&] { bitmap.Encode(format, out, area); }, entry.second);
            EXPECT_EQ(out.str(), "");
        }
    }
}

}  // namespace
