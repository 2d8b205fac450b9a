// The render command's reading and drawing, on command files held in memory: label
// sizes, resolution words, where a graphic lands, clipping, MORVO data, and every
// malformed input with its message.
#include "tool/render.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/exception.h"
#include "image/bitmap_fixtures.h"
#include "image/bitmap.h"
#include "tool/exceptions.h"

namespace {

using namespace std::string_literals;
using Kelpwood::ZAVTool::FindLabelSize;
using Kelpwood::ZAVTool::ParseResolution;
using Kelpwood::ZAVTool::ReadCommaField;
using Kelpwood::ZAVTool::RenderCommands;
using Pixmill::Bitmap;
using Pixmill::Size;
using PixmillTest::BlackPixels;

std::string Bytes(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The MORVO worked example: three rows 80 01, 80 03, 80 03 of a 16-pixel-wide bitmap.
const std::vector<uint8_t> kMORVOStream = {0x00, 0x0A, 0x80, 0x80, 0xC0, 0x80, 0x01, 0x80, 0x80, 0x40, 0x02, 0x00};
const std::vector<uint8_t> kMORVORecords(kMORVOStream.begin() + 2, kMORVOStream.end());

// The failure's kind and message, or "ok".
std::string Outcome(const std::function<void()>& run)
{
    try {
        run();
    } catch (const Kelpwood::IOException& e) {
        return std::string("IO: ") + e.what();
    } catch (const Kelpwood::InvalidFormatException& e) {
        return std::string("Format: ") + e.what();
    } catch (const Kelpwood::UnimplementedException& e) {
        return std::string("Unimplemented: ") + e.what();
    } catch (const Kelpwood::ZAVTool::InvalidArgumentException& e) {
        return std::string("Argument: ") + e.what();
    } catch (const Pixmill::BitmapException& e) {
        return std::string("Bitmap: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "ok";
}

Bitmap Draw(const std::string& commands, Size size = Size(64, 64), uint32_t dotsPerMillimetre = 8)
{
    std::istringstream in(commands);
    return RenderCommands(in, size, dotsPerMillimetre);
}

TEST(RenderTest, LabelSizeLines)
{
    struct Case {
        std::string input;
        uint32_t dotsPerMillimetre;
        Size size;  // (0, 0): no label size command found
    };
    const std::vector<Case> cases = {
        {"{D1030,1000,0960|}\n", 8, {800, 824}},
        {"{D1030,1000,0960|}\n", 12, {1200, 1236}},
        {"{D1030,1000,0960|}\n", 24, {2400, 2472}},
        {"{D1030,1000,0960|}\r\n", 8, {800, 824}},
        {"{D1030,1000,0960|}", 8, {800, 824}},  // the last line needs no line feed
        {"{D1030,1000,0960,0005|}\n", 8, {800, 824}},
        {"{D99999,9999,99999|}\n", 8, {7999, 79999}},
        // Truncating: 8 x 1003 / 10 and 8 x 1001 / 10.
        {"{D1001,1003,0960|}\n", 8, {802, 800}},
        // Lines before it, graphic commands among them, are skipped.
        {"{SG;0000,0000,0008,0001,1,\x80|}\n{C|}\n{D1030,1000,0960|}\n", 8, {800, 824}},
        {"{D1030,1000,0960|} \n{D0100,0200,0100|}\n", 8, {160, 80}},
        {"{D1030,1000,0960|}\r\r\n{D0100,0200,0100|}\n", 8, {160, 80}},
        {"{D1030,1000,0960|}x\n{D0100,0200,0100|}\n", 8, {160, 80}},
        {" {D1030,1000,0960|}\n", 8, {0, 0}},
        {"{D103,1000,0960|}\n", 8, {0, 0}},
        {"{D1030,10000,0960|}\n", 8, {0, 0}},
        {"{D1030,1000,096|}\n", 8, {0, 0}},
        {"{D1030,1000,0960,05|}\n", 8, {0, 0}},
        {"{D1030,1000,0960|\n", 8, {0, 0}},
        {"{D1030,1000,0960,|}\n", 8, {0, 0}},
        {"", 8, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        std::istringstream in(c.input);
        if (c.size == Size(0, 0)) {
            EXPECT_EQ(Outcome([&in, &c] { FindLabelSize(in, c.dotsPerMillimetre); }),
                      "Format: End of file reached before label size command found");
        } else {
            const Size size = FindLabelSize(in, c.dotsPerMillimetre);
            EXPECT_EQ(size.width, c.size.width);
            EXPECT_EQ(size.height, c.size.height);
        }
    }
}

// A long line of graphic data is skipped without being kept, and the search goes on after it.
TEST(RenderTest, LabelSizeAfterALongLine)
{
    std::istringstream in(std::string(1 << 20, 'x') + "\n{D0100,0200,0100|}\n{SG");
    EXPECT_EQ(FindLabelSize(in, 8), Size(160, 80));
    std::string rest;
    std::getline(in, rest);
    EXPECT_EQ(rest, "{SG");  // the stream stands just after the label size line
}

TEST(RenderTest, ResolutionWords)
{
    const std::vector<std::pair<std::string, uint32_t>> accepted = {
        {"200", 8},      {"203", 8},      {"300", 12},    {"305", 12},   {"600", 24},  {"609", 24},
        {"203dpi", 8},   {"305dpi", 12},  {"600dpi", 24}, {"8dpmm", 8},  {"12dpmm", 12}, {"24dpmm", 24},
        {" 300", 12},    {"+203dpi", 8},  {"0203", 8},
    };
    for (const auto& [word, dots] : accepted) {
        EXPECT_EQ(ParseResolution(word), dots) << word;
    }
    const std::vector<std::string> rejected = {
        "250", "8dpi", "10dpmm", "300dots", "dpi", "300 dpi", "8DPMM", "203DPI", "", " ", "-203", "-0",
        "0", "dpmm8", "12dpmm ",
        "4294967499",            // 2^32 + 203: too large, never wrapped to 203
        "18446744073709551819",  // 2^64 + 203
    };
    for (const std::string& word : rejected) {
        EXPECT_EQ(Outcome([&word] { ParseResolution(word); }),
                  "Argument: Invalid value for argument \"" + word + "\": Invalid resolution")
            << word;
    }
}

TEST(RenderTest, CommaFields)
{
    struct Case {
        std::string input;
        std::string outcome;  // the field, or the failure
    };
    const std::vector<Case> cases = {
        {"0100,", "0100"}, {"abcdef,", "abcdef"}, {"1,2,", "1"}, {"a", "a"}, {"abcdef", "abcdef"},
        {"abcdefg,", "IO: Unexpected end of file"}, {"", "IO: Unexpected end of file"},
        {",", "Format: Unexpected value"},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.input);
        std::string field;
        const std::string outcome = Outcome([&in, &field] { field = ReadCommaField(in); });
        EXPECT_EQ(outcome == "ok" ? field : outcome, c.outcome) << c.input;
    }
    // A field cut off by the end of the input is returned; the next read fails.
    std::istringstream in("ab");
    EXPECT_EQ(ReadCommaField(in), "ab");
    EXPECT_EQ(Outcome([&in] { ReadCommaField(in); }), "IO: Unexpected end of file");
}

// A 16 x 2 raw graphic: rows FF 81 and 81 FF.
const std::string kRawRows = "\xFF\x81\x81\xFF";

TEST(RenderTest, RawGraphicLandsAtItsPosition)
{
    struct Case {
        std::string position;  // "x,y"
        uint32_t dotsPerMillimetre;
        uint32_t left;  // the graphic's first column on the canvas
        uint32_t top;
    };
    const std::vector<Case> cases = {
        {"0100,0050", 8, 80, 40},
        {"0100,0050", 12, 120, 60},
        {"0100,0050", 24, 240, 120},
        // 0.4 mm is 3 dots: byte column 0; 0.5 mm is 4 dots: rounded to byte column 1.
        {"0004,0000", 8, 0, 0},
        {"0005,0000", 8, 8, 0},
        // 11 dots round to byte column 1, 12 dots to column 2.
        {"0014,0000", 8, 8, 0},
        {"0015,0000", 8, 16, 0},
        // Positions ending in 'D' are in dots, whatever the resolution.
        {"0100D,0050D", 8, 104, 50},
        {"0100D,0050D", 24, 104, 50},
        {"3D,7D", 12, 0, 7},
        // Trailing characters of a field are ignored.
        {"0100x,0050", 8, 80, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position + " at " + std::to_string(c.dotsPerMillimetre));
        const Bitmap canvas =
            Draw("{SG;" + c.position + ",0016,0002,1," + kRawRows + "|}\n", Size(400, 200), c.dotsPerMillimetre);
        // FF 81 on the first row; 81 FF on the second.
        std::vector<std::pair<uint32_t, uint32_t>> expected;
        for (uint32_t x = 0; x < 9; ++x) {
            expected.emplace_back(c.left + x, c.top);
        }
        expected.emplace_back(c.left + 15, c.top);
        expected.emplace_back(c.left, c.top + 1);
        for (uint32_t x = 7; x < 16; ++x) {
            expected.emplace_back(c.left + x, c.top + 1);
        }
        EXPECT_EQ(BlackPixels(canvas), expected);
    }
}

// Whole bytes are pasted: the graphic's white pixels replace what was drawn before.
TEST(RenderTest, LaterGraphicsReplaceWholeBytes)
{
    const Bitmap canvas = Draw("{SG;0,0,8,1,1,\xFF|}\n{SG;0,0,8,1,1,\x0F|}\n", Size(16, 1));
    EXPECT_EQ(canvas.GetData(), (std::vector<uint8_t>{0x0F, 0x00}));
}

TEST(RenderTest, GraphicsAreClippedAtTheRightAndBottomEdges)
{
    // 24 x 3 graphic, all black, at (8, 2) on a 20 x 4 canvas: byte columns 1 and 2 of rows
    // 2 and 3 are covered; the third byte column and the third row fall outside.
    const std::string rows(9, '\xFF');
    const Bitmap canvas = Draw("{SG;0008D,0002D,0024,0003,1," + rows + "|}\n", Size(20, 4));
    EXPECT_EQ(canvas.GetData(),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0xFF, 0xFF}));
    // Entirely outside: nothing drawn, nothing fails.
    EXPECT_EQ(BlackPixels(Draw("{SG;0040D,0000D,0008,0001,1,\xFF|}\n{SG;0000D,0004D,0008,0001,1,\xFF|}\n",
                               Size(20, 4))),
              (std::vector<std::pair<uint32_t, uint32_t>>{}));
}

TEST(RenderTest, MORVOGraphic)
{
    // The MORVO stream as the raster filter sends it (its length first) and the long form,
    // whose length stands before the records; a skipped 'M' field before the type.
    const std::vector<std::string> commands = {
        "{SG;0000,0000,0016,0300,3," + Bytes(kMORVOStream) + "|}\n",
        "{SG;0000,0000,0016,0600,M16,3," + Bytes(kMORVOStream) + "|}\n",
        "{SG0;0000,0000,0016,0000,3,\x00\x00\x00\x0A?"s + Bytes(kMORVORecords) + "|}\n",
        "{SG0;0000,0000,0016,0000,3,\x00\x00\x00\x00?"s + Bytes(kMORVOStream) + "|}\n",
    };
    for (const std::string& command : commands) {
        const Bitmap canvas = Draw(command, Size(24, 4));
        EXPECT_EQ(canvas.GetData(), (std::vector<uint8_t>{0x80, 0x01, 0, 0x80, 0x03, 0, 0x80, 0x03, 0, 0, 0, 0}));
    }
}

// A long form MORVO graphic command carrying the records alone.
std::string MORVOCommand(const std::string& position, uint32_t width, const std::vector<uint8_t>& records)
{
    const uint32_t n = static_cast<uint32_t>(records.size());
    const std::string length = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return "{SG0;" + position + "," + std::to_string(width) + ",0600,3," + length + "?" + Bytes(records) + "|}\n";
}

// A graphic 4096 dots wide and 50000 rows tall (some 50 KB of records, almost all of them
// "row unchanged"), drawn on a small canvas at several heights: the canvas shows exactly the
// graphic's rows that fall on it, as pasting the whole graphic gives; a fault in the records
// below the canvas still fails the command.
TEST(RenderTest, MORVOGraphicsFarTallerThanTheCanvas)
{
    std::mt19937 rng(16);
    Bitmap graphic(4096, 50000);
    for (const uint32_t top : {0u, 70u, 40000u}) {
        Bitmap block = PixmillTest::Random(rng, 200, 40, 0.2);
        block.SetOrigin(Pixmill::Point(0, top));
        graphic.Paste(block);
    }
    std::ostringstream encoded;
    graphic.Encode(Pixmill::BitmapFormat::MORVO, encoded);
    const std::string stream = encoded.str();
    const std::vector<uint8_t> records(stream.begin() + 2, stream.end());

    const Size size(160, 64);
    for (const uint32_t y : {0u, 30u, 63u, 64u, 1000u, 45000u}) {
        SCOPED_TRACE(y);
        Bitmap expected(size);
        graphic.SetOrigin(Pixmill::Point(16, y));
        expected.Paste(graphic);
        if (y < size.height) {
            ASSERT_FALSE(BlackPixels(expected).empty());
        }
        const std::string position = "0016D," + std::to_string(y) + "D";
        EXPECT_EQ(Draw(MORVOCommand(position, 4096, records), size).GetData(), expected.GetData());

        std::vector<uint8_t> cut = records;
        cut.push_back(0x80);
        EXPECT_EQ(Outcome([&] { Draw(MORVOCommand(position, 4096, cut), size); }), "Bitmap: MORVO data invalid");
    }
}

TEST(RenderTest, LongFormRawGraphic)
{
    const Bitmap canvas = Draw("{SG0;0,0,16,2,1,\x00\x00\x00\x04\xA5"s + kRawRows + "|}\n{SG0;0,2D,16,2,1,\x00\x00\x00\x00!"s +
                                   kRawRows + "|}\n",
                               Size(16, 4));
    EXPECT_EQ(canvas.GetData(), (std::vector<uint8_t>{0xFF, 0x81, 0x81, 0xFF, 0xFF, 0x81, 0x81, 0xFF}));
}

TEST(RenderTest, OnlyTheFirstLabelIsDrawn)
{
    const std::string first = "{SG;0,0,8,1,1,\x80|}\n";
    const std::string second = "{SG;0,1D,8,1,1,\x80|}\n";
    EXPECT_EQ(BlackPixels(Draw(first + "{XS;I,0001,0000C3001|}\n" + second, Size(8, 2))),
              (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}}));
    // Without XS, to the end; other commands and lines not starting with "{" are skipped.
    EXPECT_EQ(BlackPixels(Draw(first + "{C|}\nXS\n  {SG;0,0,8,1,1,\xFF|}\n" + second, Size(8, 2))),
              (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {0, 1}}));
}

TEST(RenderTest, MalformedGraphics)
{
    struct Case {
        std::string input;
        std::string outcome;
    };
    const std::string cut = "IO: Unexpected end of file";
    const std::string value = "Format: Unexpected value";
    const std::string mismatch = "Format: Graphics data does not match format";
    const std::vector<Case> cases = {
        {"{S", cut},
        {"{", cut},
        {"{SG", "IO: Unexpected end of input"},
        {"{SG0", "IO: Unexpected end of input"},
        {"{SG:0,0,16,2,1,", "Format: Syntax error"},
        {"{SG00;0,0,16,2,1,", "Format: Syntax error"},
        {"{SG;0100000,0,16,2,1,", cut},
        // The type field cut off by the end is still read; the data is not there.
        {"{SG;0,0,16,2,1", "IO: Unable to read expected amount of data"},
        {"{SG;0,0,16", cut},
        {"{SG;,0,16,2,1,", "Format: Unexpected value"},
        {"{SG;x100,0,16,2,1,", value},
        {"{SG;+100,0,16,2,1,", value},
        {"{SG; 100,0,16,2,1,", value},
        {"{SG;D,0,16,2,1,", value},
        {"{SG;0,0,-16,2,1,", value},
        {"{SG;0,0,16,h,1,", value},
        {"{SG;0,0,16,2,G,", value},
        {"{SG;0,0,16,2,M,", value},
        // The type is refused before any data is read.
        {"{SG;0100,0050,0016,0002,2,", "Unimplemented: Graphics format unsupported (2)"},
        {"{SG;0,0,16,2,1F,", "Unimplemented: Graphics format unsupported (1F)"},
        {"{SG;0,0,16,2,MX,7,", "Unimplemented: Graphics format unsupported (7)"},
        // Type A has no drawing: refused after its data.
        {"{SG;0,0,16,2,A,|}\n", "Unimplemented: Graphics format unsupported (A)"},
        {"{SG;0,0,16,2,A,", mismatch},
        {"{SG0;0,0,16,2,a,\x00\x00\x00\x02!xy|}\n"s, "Unimplemented: Graphics format unsupported (a)"},
        {"{SG0;0,0,16,2,2,\x00\x00\x00\x02!xy|}\n"s, "Unimplemented: Graphics format unsupported (2)"},
        {"{SG0;0,0,16,2,2,\x00\x00\x00\x02!x"s, "IO: Unable to read expected amount of data"},
        // One data byte too few: what follows decides the message.
        {"{SG;0,0,16,2,1,\xFF\x81\x81|}\n", mismatch},
        {"{SG;0,0,16,2,1,\xFF\x81\x81", "IO: Unable to read expected amount of data"},
        {"{SG;0,0,16,2,1," + kRawRows + "}", mismatch},
        {"{SG;0,0,16,2,1," + kRawRows, mismatch},
        // A raw length that is not its rows' byte count is refused before the data.
        {"{SG0;0,0,16,2,1,\x00\x00\x00\x03!\xFF\x81\x81|}\n"s, mismatch},
        {"{SG0;0,0,16,2,1,\x00\x00\x00\x05!"s + kRawRows + "\x00|}\n"s, mismatch},
        {"{SG0;0,0,16,2,1,\x00\x00\x00"s, cut},
        {"{SG0;0,0,16,2,1,\x00\x00\x00\x04"s, cut},
        // 125000 x 999999 bytes announced: refused without reading them.
        {"{SG;0,0,999999,999999,1,", "Format: The graphic is too large to draw (124999875000 bytes, at most 268435456)"},
        {"{SG;0,0,16,2,3,\x00"s, "IO: Unable to read MORVO data size"},
        {"{SG;0,0,16,2,3,\x00\x0A\x80\x80"s, "IO: Unable to read expected amount of data"},
        {"{SG;0,0,8,2,3,\x00\x03\x80\x80\x80|}\n"s, "Bitmap: MORVO data invalid"},
        {"{SG;0,0,8,2,3,\x00\x04\x80\x80\x40\x01|}\n"s, "Bitmap: MORVO data invalid"},
        {"{SG;0,0,4097,2,3,\x00\x01\x00|}\n"s, "Bitmap: Bitmap width exceeds supported width for MORVO compression"},
        // More MORVO bytes than the decoder ever takes: refused before they are read.
        {"{SG0;0,0,16,2,3,\x00\x01\x00\x00!"s, "Bitmap: MORVO data invalid"},
        {"{SG0;0,0,16,2,3,\xFF\xFF\xFF\xFF!", "Bitmap: MORVO data invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(Outcome([&c] { Draw(c.input); }), c.outcome);
    }
}

TEST(RenderTest, CanvasSizes)
{
    EXPECT_EQ(Outcome([] { Draw("", Size(0, 10)); }), "Format: The label size is zero");
    EXPECT_EQ(Outcome([] { Draw("", Size(10, 0)); }), "Format: The label size is zero");
    // The largest label size line at 24 dots per millimetre: 23997 x 239997 dots.
    std::istringstream in("{D99999,9999,99999|}\n");
    const Size largest = FindLabelSize(in, 24);
    EXPECT_EQ(largest, Size(23997, 239997));
    EXPECT_EQ(Outcome([&largest] { Draw("", largest); }),
              "Format: The label is too large to draw (719991000 bytes, at most 268435456)");
    // The largest the raster filter writes (9999 x 9999 tenths) fits at 24.
    EXPECT_EQ(Draw("", Size(23997, 23997)).GetDataSize(), 3000u * 23997u);
}

}  // namespace
