// The ZOLC label filter: the command sequence of each page, byte for byte, for reference
// labels and the option rules; the graphic checked against the page's pixels and against
// a MORVO stream worked out by hand (three rows, 12 bytes).
#include "filter/zolc_filter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "common/exception.h"
#include "common/logger.h"
#include "filter/option_store.h"
#include "image/bitmap.h"
#include "support/raster_writer.h"

namespace {

using Kelpwood::CUPSPageHeader;
using Kelpwood::FilterException;
using Kelpwood::OptionStore;
using Kelpwood::ZOLCFilter;
using Pixmill::Bitmap;

// Builds a string from raw byte values, so zero bytes and bytes above 0x7F can appear in expected
// output without escapes in a literal.
std::string Bytes(std::initializer_list<uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A readable-framed command.
std::string Cmd(const std::string& text) {
    // Readable framing as the tests expect it: '{' before the text and "|}" plus a newline after.
    // The unreadable framing in UnreadableFramingWrapsEveryCommand uses ESC, then LF and NUL
    // instead.
    return "{" + text + "|}\n";
}

// Fills only the page size in points, the resolution and the copy count; every other header field
// keeps its default.
CUPSPageHeader Header(uint32_t widthPoints, uint32_t lengthPoints, uint32_t xdpi, uint32_t ydpi, uint32_t copies = 1) {
    CUPSPageHeader header;
    header.pageSize.x = widthPoints;
    header.pageSize.y = lengthPoints;
    header.resolution.x = xdpi;
    header.resolution.y = ydpi;
    header.NumCopies = copies;
    return header;
}

// 4 x 6 inch label at 203 dpi.
CUPSPageHeader LabelHeader(uint32_t xdpi = 203, uint32_t ydpi = 203) {
    // 288 x 432 points at 72 points per inch is 4 x 6 inches, which gives the 1016 and 1524 tenths
    // of a millimetre in the D command.
    return Header(288, 432, xdpi, ydpi);
}

OptionStore Options(const std::string& text) {
    // The constructor throws when no known PrintMethod is given (see
    // UnknownPrintMethodStopsTheJobBeforeOutput), so every store starts with one. A PrintMethod
    // later in the text replaces it, as IssueCommandFields relies on.
    return OptionStore("PrintMethod=DirectThermal " + text);
}

struct Output {
    std::string bytes;
    std::string log;
};

// One call of the page operation, as the page loop makes it.
Output PrintOnePage(const OptionStore& options, Bitmap page, const CUPSPageHeader& header) {
    // The input stays empty because PrintPage is called directly rather than through Run's page
    // loop.
    std::istringstream input;
    std::ostringstream output;
    std::ostringstream log;
    // The log is captured in a local stream. The logger is set back to stderr on both the normal
    // and the exception path, so it never keeps pointing at this stream once it is destroyed.
    Kelpwood::Logger::SetStream(&log);
    try {
        ZOLCFilter filter(input, output, options);
        filter.PrintPage(page, header);
    } catch (...) {
        Kelpwood::Logger::SetStream(&std::cerr);
        throw;
    }
    Kelpwood::Logger::SetStream(&std::cerr);
    return {output.str(), log.str()};
}

// The text of the first command that starts with the prefix ("" when there is none).
std::string FindCommand(const std::string& output, const std::string& prefix) {
    // Only finds readable-framed commands, since it searches for '{'. For "{SG;x|}\n" the result
    // is "SG;x": it starts one past the brace and stops before "|}".
    const std::size_t start = output.find("{" + prefix);
    if (start == std::string::npos) {
        return "";
    }
    const std::size_t end = output.find("|}\n", start);
    return output.substr(start + 1, end - start - 1);
}

// A page holding the hand-encoded MORVO graphic: the 16 x 3 graphic 80 01 / 80 03 / 80 03 placed at
// (left, top) on a larger page.
Bitmap PageWithMORVOExample(uint32_t left, uint32_t top) {
    // 200 x 100 leaves room for the offsets the tests pass, such as (8, 4).
    Bitmap page(200, 100);
    const uint8_t rows[3][2] = {{0x80, 0x01}, {0x80, 0x03}, {0x80, 0x03}};
    for (uint32_t y = 0; y < 3; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            // Most significant bit first. In row 0 (80 01), x = 0 tests 0x80 of byte 0 and x = 15
            // tests 0x01 of byte 1, so dots 0 and 15 are black; rows 1 and 2 (80 03) have dots 0,
            // 14 and 15.
            if (rows[y][x / 8] & (0x80 >> (x % 8))) {
                page.SetPixel(left + x, top + y, true);
            }
        }
    }
    return page;
}

// The expected codec output for the graphic above, compared byte for byte inside the SG command.
const std::string kMORVOExampleStream =
    Bytes({0x00, 0x0A, 0x80, 0x80, 0xC0, 0x80, 0x01, 0x80, 0x80, 0x40, 0x02, 0x00});

// Byte-exact check of a whole page with no compression: size, clear, one raw graphic, then the
// issue command.
TEST(ZOLCFilterTest, FourBySixInchLabelReadableFraming) {
    // Black pixels exactly inside (100, 50, 300, 250): the border plus a pattern.
    Bitmap page(812, 1218);
    std::string raw;
    // Packs each row the same way the filter is expected to send raw data: a bit per pixel, first
    // pixel in the high bit, flushed every eighth pixel. 200 pixels make 25 bytes a row, and 200
    // rows make 5000 bytes.
    for (uint32_t y = 50; y < 250; ++y) {
        uint8_t byte = 0;
        for (uint32_t x = 100; x < 300; ++x) {
            const bool black = y == 50 || y == 249 || x == 100 || x == 299 || (x * 3 + y * 5) % 7 == 0;
            page.SetPixel(x, y, black);
            byte = static_cast<uint8_t>(byte << 1 | (black ? 1 : 0));
            if ((x - 100) % 8 == 7) {
                raw += static_cast<char>(byte);
                byte = 0;
            }
        }
    }
    ASSERT_EQ(raw.size(), 5000u);
    const Output out = PrintOnePage(Options("Compression=None"), page, LabelHeader());
    // Positions are truncated: left 100 dots at 203 dpi is 100 x 254 / 203 = 125.1, giving 0125,
    // and top 50 gives 62.6, which becomes 0062. Width and height are in dots, and type 1 is raw.
    // D's first field is the length 1524 plus the default 2 mm gap of 20 tenths.
    EXPECT_EQ(out.bytes, Cmd("D1544,1016,1524") + Cmd("C") + Cmd("SG;0125,0062,0200,0200,1," + raw) +
                             Cmd("XS;I,0001,0000C3001"));
}

TEST(ZOLCFilterTest, MORVOGraphicCarriesTheCodecStreamAndTheResolutionClass) {
    // The graphic's left edge, 8 dots, is 8 x 254 / xdpi tenths of a millimetre.
    struct Case {
        uint32_t xdpi;
        const char* x;
        const char* height;
    };
    // Left 8 dots: 8 x 254 / 203 = 10.01 gives 0010; at 300 dpi 6.77 gives 0006; at 599 and 600,
    // 3.39 gives 0003. Top 4 rows at 203 dpi is 0005. The height field holds 0300 below 600 dpi
    // and 0600 at 600, not the row count.
    const Case cases[] = {{203, "0010", "0300"}, {300, "0006", "0300"}, {599, "0003", "0300"}, {600, "0003", "0600"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdpi);
        const Output out = PrintOnePage(Options("Compression=MORVO"), PageWithMORVOExample(8, 4), LabelHeader(c.xdpi, 203));
        EXPECT_EQ(FindCommand(out.bytes, "SG"),
                  std::string("SG;") + c.x + ",0005,0016," + c.height + ",3," + kMORVOExampleStream);
    }
}

// Raw data is 2h bytes and MORVO is h + 6. At h = 5 it is 11 against 10, so None wins; at 6 it is
// 12 against 12, and the tie goes to MORVO; at 7 it is 13 against 14.
TEST(ZOLCFilterTest, AutoCompressionPicksTheSmallerForm) {
    // A 16-dot-wide all-black graphic of h rows: raw 2h bytes, MORVO 2 + 5 + (h - 1).
    struct Case {
        uint32_t rows;
        char type;
        std::string log;
    };
    const Case cases[] = {
        {5, '1', "Compression mode is auto, MORVO is 11 bytes and uncompressed it is 10, choosing None"},
        {6, '3', "Compression mode is auto, MORVO is 12 bytes and uncompressed it is 12, choosing MORVO"},
        {7, '3', "Compression mode is auto, MORVO is 13 bytes and uncompressed it is 14, choosing MORVO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        Bitmap page(64, 20);
        for (uint32_t y = 0; y < c.rows; ++y) {
            // Bytes 1 and 2 are 0xFF, so dots 8 to 23 are black: a 16-dot graphic starting at row
            // 2.
            page.SetRow(y + 2, std::vector<uint8_t>{0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00});
        }
        const Output out = PrintOnePage(Options(""), page, LabelHeader());
        const std::string sg = FindCommand(out.bytes, "SG");
        // "SG;aaaa,bbbb,cccc,dddd," is 23 characters; the type follows, then "," and the data.
        ASSERT_GE(sg.size(), 25u);
        EXPECT_EQ(sg[23], c.type) << sg.substr(0, 25);
        EXPECT_NE(out.log.find(c.log + "\n"), std::string::npos) << out.log;
        if (c.type == '1') {
            EXPECT_EQ(sg.substr(25), std::string(2 * c.rows, '\xFF'));
        }
    }
}

// Black dots at 0 and 4096 make the graphic 4097 dots wide, which is 513 bytes. Dot 4096 is the
// high bit of byte 512, hence the two 0x80 bytes. The graphic is only in row 1, so top is 1 x 254
// / 203, giving 0001.
TEST(ZOLCFilterTest, GraphicsTheCodecRefusesGoOutRaw) {
    // 4097 dots wide: beyond MORVO's width; sent raw even when MORVO is asked for.
    Bitmap page(4200, 3);
    page.SetPixel(0, 1, true);
    page.SetPixel(4096, 1, true);
    for (const char* mode : {"Compression=MORVO", "Compression=Auto"}) {
        SCOPED_TRACE(mode);
        const Output out = PrintOnePage(Options(mode), page, LabelHeader());
        std::string raw(513, '\0');
        raw[0] = '\x80';
        raw[512] = '\x80';
        EXPECT_EQ(FindCommand(out.bytes, "SG"), "SG;0000,0001,4097,0001,1," + raw);
    }
    // Any other mode sends raw rows even where MORVO would be smaller.
    Bitmap tall(16, 200);
    for (uint32_t y = 0; y < 200; ++y) {
        tall.SetRow(y, std::vector<uint8_t>{0xFF, 0xFF});
    }
    // All-black 16 x 200 would be 206 bytes as MORVO by the formula above, but an unknown mode
    // such as LZW still sends the 400 raw bytes.
    const Output out = PrintOnePage(Options("Compression=LZW"), tall, LabelHeader());
    EXPECT_EQ(FindCommand(out.bytes, "SG"), "SG;0000,0000,0016,0200,1," + std::string(400, '\xFF'));
}

TEST(ZOLCFilterTest, LabelSizeAndGap) {
    struct Case {
        const char* options;
        const char* command;
    };
    // Default gap 20 tenths gives 1544; Custom.3 is 3 mm, giving 1554; a plain 35 is tenths,
    // giving 1559; 500 is clamped to 200, giving 1724.
    const Case cases[] = {
        {"", "D1544,1016,1524"},                 // no gap given: the minimum, 2 mm
        {"LabelGap=Custom.3", "D1554,1016,1524"},  // millimetres
        {"LabelGap=35", "D1559,1016,1524"},      // tenths
        {"LabelGap=500", "D1724,1016,1524"},     // clamped to 20 mm
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const Output out = PrintOnePage(Options(c.options), Bitmap(8, 8), LabelHeader());
        EXPECT_EQ(FindCommand(out.bytes, "D"), c.command);
    }
    // Sizes up to what the fields hold: 2834 points are 9997 tenths, 2828 points 9976,
    // which with 2.3 mm of gap make 9999.
    const Output largest = PrintOnePage(Options("LabelGap=23"), Bitmap(8, 8), Header(2834, 2828, 203, 203));
    EXPECT_EQ(FindCommand(largest.bytes, "D"), "D9999,9997,9976");
}

TEST(ZOLCFilterTest, IssueCommandFields) {
    struct Case {
        const char* options;
        uint32_t copies;
        const char* command;
    };
    // As the cases show, the four-digit field is a three-digit cut interval (negative becomes 0,
    // 1500 is clamped to 999) followed by a sensor digit. Sensor names match case-sensitively.
    // Next come a letter for strip mode (C or D), one hex digit for speed (3 by default, A for 10,
    // F for 15), then a print-method digit from 0 to 3.
    const Case cases[] = {
        {"", 1, "XS;I,0001,0000C3001"},
        {"CutInterval=-5", 2, "XS;I,0002,0000C3001"},
        {"CutInterval=1500", 1, "XS;I,0001,9990C3001"},
        {"CutInterval=12", 1, "XS;I,0001,0120C3001"},
        {"Sensor=Reflective", 1, "XS;I,0001,0001C3001"},
        {"Sensor=Transmissive", 1, "XS;I,0001,0002C3001"},
        {"Sensor=reflective", 1, "XS;I,0001,0000C3001"},
        {"StripLabel=True PrintSpeed=10", 1, "XS;I,0001,0000DA001"},
        {"PrintSpeed=15", 9999, "XS;I,9999,0000CF001"},  // the largest the fields hold
        {"PrintMethod=ThermalTransferRibbonSaving", 1, "XS;I,0001,0000C3101"},
        {"PrintMethod=ThermalTransfer", 1, "XS;I,0001,0000C3201"},
        {"PrintMethod=DirectThermalHeadUp", 1, "XS;I,0001,0000C3301"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        CUPSPageHeader header = LabelHeader();
        header.NumCopies = c.copies;
        const Output out = PrintOnePage(Options(c.options), Bitmap(8, 8), header);
        EXPECT_EQ(FindCommand(out.bytes, "XS"), c.command);
    }
}

TEST(ZOLCFilterTest, AdjustmentsStandBetweenSizeAndClear) {
    // Checks the order: D, then AX and AY, then C. The blank 8 x 8 page gives no SG command.
    const Output out = PrintOnePage(Options("FeedAdjustment=20 ToneAdjustmentDirectThermal=-3"), Bitmap(8, 8), LabelHeader());
    EXPECT_EQ(out.bytes, Cmd("D1544,1016,1524") + Cmd("AX;+020,+000,+00") + Cmd("AY;-03,1") + Cmd("C") +
                             Cmd("XS;I,0001,0000C3001"));
}

TEST(ZOLCFilterTest, RFIDDataOnlyInCustomForm) {
    struct Case {
        const char* options;
        std::string commands;
    };
    const std::string longData(512, 'A');
    // Only values with the Custom. prefix and some data after it are written. B03 is the user
    // memory and B01 the EPC memory, and user memory comes first whatever the option order.
    // Exactly 512 characters are accepted.
    const Case cases[] = {
        {"RFIDUserMemData=12AB", ""},
        {"RFIDUserMemData=Custom.", ""},
        {"RFIDUserMemData=Custom.12AB", Cmd("XB00;0000,0000,r,T24,G0,V1,B03=12AB")},
        {"RFIDEPCMemData=Custom.3000 RFIDUserMemData=Custom.CAFE",
         Cmd("XB00;0000,0000,r,T24,G0,V1,B03=CAFE") + Cmd("XB00;0000,0000,r,T24,G0,V1,B01=3000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const Output out = PrintOnePage(Options(c.options), Bitmap(8, 8), LabelHeader());
        EXPECT_EQ(out.bytes, Cmd("D1544,1016,1524") + Cmd("C") + c.commands + Cmd("XS;I,0001,0000C3001"));
    }
    const Output full = PrintOnePage(Options("RFIDEPCMemData=Custom." + longData.substr(0, 512)), Bitmap(8, 8),
                                     LabelHeader());
    EXPECT_EQ(FindCommand(full.bytes, "XB"), "XB00;0000,0000,r,T24,G0,V1,B01=" + longData.substr(0, 512));
}

TEST(ZOLCFilterTest, RFIDDataThatWouldLeaveItsCommandIsRefused) {
    const std::string values[] = {"12|}{XS;I,9999", "A{B", "AB}", std::string("AB\x1B", 3), "AB\\\nC", "caf\xC3\xA9"};
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        OptionStore options = Options("");
        // ParseOptions first gives the option a Custom value, then Set swaps in text with framing,
        // escape, line-break or non-ASCII bytes. Refusal happens in the constructor, before any
        // output.
        options.ParseOptions("RFIDUserMemData=Custom.x");
        options.Set("RFIDUserMemData", value);
        std::istringstream input;
        std::ostringstream output;
        EXPECT_THROW(ZOLCFilter(input, output, options), FilterException);
        EXPECT_EQ(output.str(), "");
    }
    // Plain (non-Custom) values are never written, so they are not refused.
    OptionStore plain = Options("");
    // A plain value holding '|' passes, so the check applies only to Custom data.
    plain.Set("RFIDEPCMemData", "A|B");
    EXPECT_NO_THROW(PrintOnePage(plain, Bitmap(8, 8), LabelHeader()));
}

// A value wider than its field would reach the printer cut to its leading digits: the
// page is refused before any byte of it is written, with the value and the field's limit.
TEST(ZOLCFilterTest, ValuesWiderThanTheirFieldsRefuseThePage) {
    // Black in column 0 of every row: a graphic 1 dot wide and as tall as the page.
    const auto column = [](uint32_t width, uint32_t height) {
        Bitmap page(width, height);
        for (uint32_t y = 0; y < height; ++y) {
            page.SetPixel(0, y, true);
        }
        return page;
    };
    // Dots 0 and 9999 make a graphic 10000 dots wide.
    Bitmap wide(10000, 2);
    wide.SetPixel(0, 0, true);
    wide.SetPixel(9999, 1, true);
    // The dot at column 8000 starts the graphic 8000 x 254 / 203 = 10009.8 tenths across, which
    // truncates to 10009.
    Bitmap farRight(8001, 1);
    farRight.SetPixel(8000, 0, true);
    Bitmap farDown(8, 41);
    farDown.SetPixel(0, 40, true);
    CUPSPageHeader coarse = LabelHeader();
    coarse.resolution.y = 1;  // 40 rows down are 10160 tenths of a millimetre
    CUPSPageHeader manyCopies = LabelHeader();
    manyCopies.NumCopies = 10000;
    const std::string rfid(513, 'A');

    struct Case {
        const char* name;
        std::string options;
        Bitmap page;
        CUPSPageHeader header;
        std::string message;
    };
    // 2880 points are 10160 tenths, plus the 20-tenth default gap gives 10180. 2835 points are
    // 10001.25, giving 10001. The largest 32-bit value gives 15151690179 + 20, so the sum is
    // computed wider than 32 bits. PrintSpeed=-1 is reported as 4294967295, wrapped to unsigned 32
    // bits.
    const Case cases[] = {
        {"a 1016 mm label", "", Bitmap(8, 8), Header(288, 2880, 203, 203),
         "The label is too long for the printer (10180 tenths of a millimetre, at most 9999)"},
        {"the gap makes it too long", "LabelGap=23", Bitmap(8, 8), Header(288, 2834, 203, 203),
         "The label is too long for the printer (10020 tenths of a millimetre, at most 9999)"},
        {"too wide a label", "", Bitmap(8, 8), Header(2835, 432, 203, 203),
         "The label is too wide for the printer (10001 tenths of a millimetre, at most 9999)"},
        {"points beyond any field", "", Bitmap(8, 8), Header(4294967295u, 4294967295u, 203, 203),
         "The label is too long for the printer (15151690199 tenths of a millimetre, at most 9999)"},
        {"a graphic 10000 dots wide", "Compression=Auto", wide, LabelHeader(600, 600),
         "The graphic is too wide for the printer (10000 dots, at most 9999)"},
        {"a raw graphic 10000 rows long", "Compression=None", column(8, 10000), LabelHeader(),
         "The graphic is too long for the printer (10000 dots, at most 9999)"},
        {"a graphic far across", "", farRight, LabelHeader(),
         "The graphic starts too far across the label for the printer (10009 tenths of a millimetre, at most 9999)"},
        {"a graphic far along", "", farDown, coarse,
         "The graphic starts too far along the label for the printer (10160 tenths of a millimetre, at most 9999)"},
        {"10000 copies", "", Bitmap(8, 8), manyCopies,
         "The page asks for too many copies for the printer (10000 copies, at most 9999)"},
        {"speed 16", "PrintSpeed=16", Bitmap(8, 8), LabelHeader(), "The print speed is too high for the printer (16, at most 15)"},
        {"speed -1", "PrintSpeed=-1", Bitmap(8, 8), LabelHeader(),
         "The print speed is too high for the printer (4294967295, at most 15)"},
        {"RFID data of 513 characters", "RFIDUserMemData=Custom." + rfid, Bitmap(8, 8), LabelHeader(),
         "The RFID data of RFIDUserMemData is too long for the printer (513 characters, at most 512)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream input;
        std::ostringstream output;
        std::ostringstream log;
        Kelpwood::Logger::SetStream(&log);
        try {
            ZOLCFilter filter(input, output, Options(c.options));
            Bitmap page = c.page;
            filter.PrintPage(page, c.header);
            // ADD_FAILURE rather than FAIL, so the loop goes on and the logger is still restored
            // below.
            ADD_FAILURE() << "no exception";
        } catch (const FilterException& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        Kelpwood::Logger::SetStream(&std::cerr);
        // Nothing of the page: no D, C, SG, XB or XS command, not even a part of one.
        EXPECT_EQ(output.str(), "");
    }

    // The same tall graphic fits as MORVO, whose height field holds the resolution class.
    const Output morvo = PrintOnePage(Options("Compression=MORVO"), column(8, 10000), LabelHeader());
    // 10000 rows fit as MORVO because its height field carries the resolution class, not the row
    // count.
    EXPECT_EQ(FindCommand(morvo.bytes, "SG").substr(0, 25), "SG;0000,0000,0001,0300,3,");
}

TEST(ZOLCFilterTest, UnreadableFramingWrapsEveryCommand) {
    const Output out = PrintOnePage(Options("CommandCharacters=Unreadable Compression=MORVO"),
                                    PageWithMORVOExample(0, 0), LabelHeader());
    // The NUL has to be given with an explicit length, since a string literal would end at it.
    const auto frame = [](const std::string& text) { return "\x1B" + text + std::string("\n\0", 2); };
    EXPECT_EQ(out.bytes, frame("D1544,1016,1524") + frame("C") + frame("SG;0000,0000,0016,0300,3," + kMORVOExampleStream) +
                             frame("XS;I,0001,0000C3001"));
}

TEST(ZOLCFilterTest, UnknownPrintMethodStopsTheJobBeforeOutput) {
    // No PrintMethod, a lower-case name and an unknown name are all refused. OptionStore is used
    // directly because Options() would supply DirectThermal.
    for (const char* options : {"", "PrintMethod=directthermal", "PrintMethod=Thermal"}) {
        SCOPED_TRACE(options);
        std::istringstream input;
        std::ostringstream output;
        try {
            ZOLCFilter filter(input, output, OptionStore(options));
            FAIL() << "no exception";
        } catch (const FilterException& e) {
            EXPECT_STREQ(e.what(), "The filter is unable to determine whether to use direct or transfer thermal mode.");
        }
        EXPECT_EQ(output.str(), "");
    }
}

TEST(ZOLCFilterTest, ZeroResolutionIsRefusedBeforeThePageIsWritten) {
    // A zero dpi on either axis is refused before any byte is written; the position conversions
    // above divide by the dpi.
    for (const CUPSPageHeader& header : {LabelHeader(0, 203), LabelHeader(203, 0)}) {
        std::istringstream input;
        std::ostringstream output;
        ZOLCFilter filter(input, output, Options(""));
        Bitmap page(16, 16);
        page.SetPixel(3, 3, true);
        EXPECT_THROW(filter.PrintPage(page, header), FilterException);
        EXPECT_EQ(output.str(), "");
    }
}

TEST(ZOLCFilterTest, FailedOutputEndsThePage) {
    std::istringstream input;
    std::ostringstream output;
    ZOLCFilter filter(input, output, Options(""));
    // badbit is set after construction, so only the writes in PrintPage fail, and they surface as
    // IOException.
    output.setstate(std::ios::badbit);
    Bitmap page(16, 16);
    page.SetPixel(3, 3, true);
    EXPECT_THROW(filter.PrintPage(page, LabelHeader()), Kelpwood::IOException);
}

#ifdef ZAV_HAVE_CUPS
// Full job through Run. The blank page still sends D, C and XS but no SG. Page 2 at 300 dpi has
// left 8 dots giving 0006, top 4 rows giving 0003, and 2 copies giving XS;I,0002.
TEST(ZOLCFilterTest, JobFromCupsRaster) {
    // Page 1 blank, page 2 a 16 x 3 graphic at (8, 4), 2 copies, 300 dpi.
    ZavTest::RasterPage blank = ZavTest::RasterPage::Blank(1200, 1800, 300);
    blank.pageWidthPoints = 288;
    blank.pageHeightPoints = 432;
    ZavTest::RasterPage drawn = blank;
    drawn.numCopies = 2;
    const Bitmap example = PageWithMORVOExample(8, 4);
    // The example's black dots lie within x < 16 + 8 and y < 3 + 4, so copying a 30 x 10 corner
    // carries all of them.
    for (uint32_t y = 0; y < 10; ++y) {
        for (uint32_t x = 0; x < 30; ++x) {
            if (example.GetPixel(x, y)) {
                drawn.SetPixel(x, y);
            }
        }
    }
    std::istringstream input(ZavTest::WriteRasterWithCups({blank, drawn}, ZavTest::CupsRasterMode::Plain));
    std::ostringstream output;
    std::ostringstream log;
    Kelpwood::Logger::SetStream(&log);
    ZOLCFilter filter(input, output, Options("Compression=MORVO"));
    filter.Run();
    Kelpwood::Logger::SetStream(&std::cerr);
    EXPECT_FALSE(filter.HasFailed());
    EXPECT_EQ(output.str(), Cmd("D1544,1016,1524") + Cmd("C") + Cmd("XS;I,0001,0000C3001") +  //
                                Cmd("D1544,1016,1524") + Cmd("C") +
                                Cmd("SG;0006,0003,0016,0300,3," + kMORVOExampleStream) + Cmd("XS;I,0002,0000C3001"));
    EXPECT_NE(log.str().find("Page 1 is blank\n"), std::string::npos) << log.str();
    EXPECT_EQ(log.str().find("Page 2 is blank"), std::string::npos);
}
#endif

// Puts a descriptor at the back channel's number for the life of the object.
class BackChannel {
public:
    // Keeps a duplicate of whatever is open at the back channel number; dup gives -1 when nothing
    // is open there.
    explicit BackChannel(int fd) : saved_(dup(ZOLCFilter::kBackChannel)) {
        dup2(fd, ZOLCFilter::kBackChannel);
    }
    // Restores the saved descriptor; if none was saved, closes the installed copy so nothing is
    // left at that number.
    ~BackChannel() {
        if (saved_ >= 0) {
            dup2(saved_, ZOLCFilter::kBackChannel);
            close(saved_);
        } else {
            close(ZOLCFilter::kBackChannel);
        }
    }

private:
    int saved_;
};

TEST(ZOLCFilterTest, PrinterStatusFromTheBackChannel) {
    struct Case {
        std::string answer;
        bool closeWriter;
        bool result;
        int32_t status;
        std::string log;
    };
    // A well-formed answer whose two-digit "05" becomes status 5.
    const std::string good = Bytes({0x01, 0x02}) + "05" + "01234" + Bytes({0x03, 0x04, 0x0A, 0x0D});
    // An empty pipe with the writer still open must produce a log message rather than a hang.
    // Changing the second leading byte makes the answer unreadable. An empty pipe whose writer is
    // closed gives an end-of-file read failure.
    const Case cases[] = {
        {good, false, true, 5, ""},
        {"", false, false, -1, "Printer did not report any abnormal status"},
        {Bytes({0x01, 0x03}) + good.substr(2), false, false, -1, "The printer's status could not be understood"},
        {"", true, false, -1, "Unable to read the requested number of bytes from the printer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // The answer sits in the pipe buffer before the filter reads, so no second thread is
        // needed.
        ASSERT_EQ(write(fds[1], c.answer.data(), c.answer.size()), static_cast<ssize_t>(c.answer.size()));
        if (c.closeWriter) {
            close(fds[1]);
        }
        std::ostringstream log;
        int32_t status = -1;
        bool result = false;
        {
            // Scoped so the original back channel is restored before the pipe ends are closed
            // below.
            BackChannel channel(fds[0]);
            std::istringstream input;
            std::ostringstream output;
            ZOLCFilter filter(input, output, Options(""));
            Kelpwood::Logger::SetStream(&log);
            result = filter.GetPrinterStatus(status);
            Kelpwood::Logger::SetStream(&std::cerr);
        }
        // dup2 installed a copy, so the original read end still needs its own close.
        close(fds[0]);
        if (!c.closeWriter) {
            close(fds[1]);
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(status, c.status);
        if (c.log.empty()) {
            EXPECT_EQ(log.str(), "");
        } else {
            EXPECT_NE(log.str().find(c.log), std::string::npos) << log.str();
        }
    }
}

}  // namespace
