/*
 * Checks the reader for CUPS raster streams. CUPSRasterFormat takes the four-byte sync word and
 * fixes the byte order and version. CUPSPageHeader then reads one header in that layout,
 * IsSupportedPageGeometry must accept the header, and only after that does ReadCUPSPageRows return
 * the page's rows with padding bits cleared. Streams are built by hand with the ZavTest raster
 * writer for each byte order and version or, when ZAV_HAVE_CUPS is defined, written by libcups
 * itself. The fixture sends Logger output into a string so the debug line of the sync probe can be
 * compared, and restores std::cerr afterwards.
 */
#include "filter/raster_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "common/logger.h"
#include "support/raster_writer.h"

namespace {

using namespace Kelpwood;
using ZavTest::BuildRaster;
using ZavTest::RasterLayout;
using ZavTest::RasterPage;

// Sends the debug lines of the format probe to a string for the test's duration.
class RasterReaderTest : public ::testing::Test {
protected:
    // Logger keeps only the stream pointer, so TearDown must reset it to std::cerr before the
    // fixture, and log with it, is destroyed.
    void SetUp() override { Logger::SetStream(&log); }
    void TearDown() override { Logger::SetStream(&std::cerr); }
    std::ostringstream log;
};

// A page of pseudo-random pixels whose padding bits are set as well, so a reader that
// forgets to clear them shows it.
RasterPage NoisyPage(uint32_t width, uint32_t height, uint32_t seed, uint32_t bytesPerLine = 0)
{
    RasterPage page = RasterPage::Blank(width, height, 300);
    // Stored as given; DropsExtraLineBytes passes values above the row size, so each line carries
    // bytes past its pixels that the reader has to skip.
    page.bytesPerLine = bytesPerLine;
    std::mt19937 random(seed);
    // Sized from LineBytes rather than RowBytes, so the bytes past the pixels in each line are
    // random too; the uint64_t keeps width-times-height from wrapping in 32 bits.
    page.data.resize(uint64_t{page.LineBytes()} * height);
    for (uint8_t& b : page.data) {
        // Mostly runs of one value, some noise: both run forms of the compressed lines.
        b = (random() % 4 == 0) ? static_cast<uint8_t>(random()) : static_cast<uint8_t>((random() % 2) * 0xFF);
    }
    return page;
}

// What a reader keeps of a page: its rows, padding bits beyond the width cleared.
std::vector<uint8_t> ExpectedRows(const RasterPage& page)
{
    // Rows are laid end to end, rowBytes each, so the last byte of row y sits at y * rowBytes +
    // rowBytes - 1.
    std::vector<uint8_t> rows = page.Rows();
    const uint32_t rowBytes = page.RowBytes();
    // Only a width that is not a multiple of 8 leaves padding in a row's last byte; the mask keeps
    // its top width % 8 bits. For width 203, 203 % 8 is 3, so the mask is 0xFF << 5, which is 0xE0
    // after the cast.
    if (page.width % 8 != 0) {
        for (uint32_t y = 0; y < page.height; ++y)
            rows[uint64_t{y} * rowBytes + rowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - page.width % 8));
    }
    return rows;
}

// Reads the whole stream: every page header and its rows, then checks the stream's end.
void ExpectPages(const std::string& stream, const std::vector<RasterPage>& pages, uint32_t byteOrder,
                 uint32_t version)
{
    std::istringstream input(stream);
    // The format must be built first: it consumes the sync word, and every header read after it
    // relies on its byte order and version.
    const CUPSRasterFormat format(input);
    EXPECT_EQ(format.ByteOrder(), byteOrder);
    EXPECT_EQ(format.Version(), version);
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        const CUPSPageHeader header(format, input);
        const RasterPage& page = pages[i];
        EXPECT_EQ(header.cupsWidth, page.width);
        EXPECT_EQ(header.cupsHeight, page.height);
        EXPECT_EQ(header.resolution.x, page.xResolution);
        EXPECT_EQ(header.resolution.y, page.yResolution);
        EXPECT_EQ(header.NumCopies, page.numCopies);
        EXPECT_EQ(header.Duplex, page.duplex);
        EXPECT_EQ(header.Tumble, page.tumble);
        // Orientation is an enum in the header and a plain number in the page, hence the cast.
        EXPECT_EQ(static_cast<uint32_t>(header.orientation), page.orientation);
        // Compared with LineBytes, so a page with extra line bytes must announce them in its
        // header.
        EXPECT_EQ(header.cupsBytesPerLine, page.LineBytes());
        EXPECT_EQ(header.byteOrder, byteOrder);
        EXPECT_EQ(header.version, version);
        // ASSERT rather than EXPECT: reading the rows of a header the check refused throws (see
        // ReadingAnUncheckedPageIsRefused), so the page cannot be tested further.
        ASSERT_TRUE(IsSupportedPageGeometry(header));
        // Reading the rows also moves the stream to the next page header, so a row length
        // miscounted by one byte breaks the next page's fields.
        EXPECT_EQ(ReadCUPSPageRows(header, input), ExpectedRows(page));
    }
    // Nothing may remain after the last page: each page must have taken exactly its own bytes.
    EXPECT_EQ(input.peek(), std::char_traits<char>::eof());
}

// Five pages: odd widths of 203, 1 and 1000 pixels, 300 lines, a single pixel, one blank page, and
// non-default duplex, tumble, orientation, copies and an uneven resolution, each on its own page
// so a value leaking from one page into the next is caught.
std::vector<RasterPage> SamplePages()
{
    std::vector<RasterPage> pages = {NoisyPage(203, 17, 1), NoisyPage(64, 300, 2), NoisyPage(1, 1, 3),
                                     NoisyPage(1000, 5, 4), RasterPage::Blank(77, 9, 203)};
    pages[1].duplex = true;
    pages[1].tumble = true;
    pages[1].orientation = 2;
    pages[2].numCopies = 3;
    pages[3].xResolution = 600;
    pages[3].yResolution = 300;
    return pages;
}

TEST_F(RasterReaderTest, SyncWords)
{
    struct Case {
        const char* word;
        uint32_t byteOrder;
        uint32_t version;
    };
    // Each version's word written in its big-endian spelling gives byteOrder 1, and the
    // byte-reversed spelling of the same word gives 0.
    const Case cases[] = {{"RaS3", 1, 3}, {"RaS2", 1, 2}, {"RaSt", 1, 1},
                          {"3SaR", 0, 3}, {"2SaR", 0, 2}, {"tSaR", 0, 1}};
    for (const Case& c : cases) {
        // Cleared per case so each case expects exactly one debug line.
        log.str("");
        std::istringstream input(c.word);
        const CUPSRasterFormat format(input);
        EXPECT_EQ(format.ByteOrder(), c.byteOrder) << c.word;
        EXPECT_EQ(format.Version(), c.version) << c.word;
        EXPECT_EQ(log.str(), std::string("Debug: Format endianness: ") + (c.byteOrder ? "big" : "little") + "\n");
    }
}

TEST_F(RasterReaderTest, RefusesOtherSyncWordsAndShortInput)
{
    // Each word is four bytes; std::string(word, 4) keeps the four NULs of the last one, which as
    // a plain C string would become empty and fall into the short-input case.
    for (const char* word : {"UNIRAST", "RaS4", "rast", "tsaR", "\0\0\0\0"}) {
        std::istringstream input(std::string(word, 4));
        try {
            CUPSRasterFormat format(input);
            ADD_FAILURE() << word;
        } catch (const CUPSSyncException& e) {
            EXPECT_STREQ(e.what(), "Format not understood");
        }
    }
    // Fewer than four bytes is a read failure (IOException), not a format failure
    // (CUPSSyncException); the empty input is one of them.
    for (const char* shortInput : {"", "R", "RaS"}) {
        std::istringstream input(shortInput);
        try {
            CUPSRasterFormat format(input);
            ADD_FAILURE() << shortInput;
        } catch (const IOException& e) {
            EXPECT_STREQ(e.what(), "Unable to read from input");
        }
    }
}

// Every field at its offset, in both byte orders: each number holds its own offset plus
// 1000, so a field read from the wrong place shows.
TEST_F(RasterReaderTest, HeaderFieldsAtTheirOffsets)
{
    // Offsets after the sync word of the 32-bit numbers; each gets offset + 1000, so 256 comes
    // back as AdvanceDistance 1256. The gaps hold the booleans at 264 and 272 and fields this test
    // leaves at zero, such as InsertSheet at 300.
    const std::vector<size_t> numberOffsets = {256, 260, 268, 276, 280, 284, 288, 292, 296, 304, 308, 312,
                                               316, 324, 328, 340, 344, 352, 356, 372, 376, 380, 384, 388,
                                               392, 396, 400, 404, 408, 412, 416, 420};
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        // 1796 bytes is the version-3 header after the sync word; the trailing Z shows no more
        // than that is read.
        std::string bytes(1796, '\0');
        // Writes a 32-bit value in the byte order under test: big-endian puts the top byte first
        // (shifts 24, 16, 8, 0), little-endian the lowest (0, 8, 16, 24).
        auto put = [&](size_t offset, uint32_t value) {
            for (int i = 0; i < 4; ++i)
                bytes[offset + i] = static_cast<char>(value >> (bigEndian ? 24 - 8 * i : 8 * i));
        };
        // Reals travel as the raw bits of the float, so one byte-order writer serves both kinds.
        auto putReal = [&](size_t offset, float value) {
            uint32_t bits;
            std::memcpy(&bits, &value, 4);
            put(offset, bits);
        };
        for (size_t offset : numberOffsets)
            put(offset, static_cast<uint32_t>(offset + 1000));
        // Sixteen of each array: integers from 452, reals from 516, and 64-byte strings from 580,
        // each holding str followed by one letter from A to P.
        for (size_t i = 0; i < 16; ++i) {
            put(452 + 4 * i, static_cast<uint32_t>(2000 + i));
            putReal(516 + 4 * i, 0.5f + static_cast<float>(i));
            std::memcpy(&bytes[580 + 64 * i], "str", 3);
            bytes[583 + 64 * i] = static_cast<char>('A' + i);
        }
        // The borderless scaling factor and the page size are the reals that follow the numbered
        // fields.
        putReal(424, 1.25f);
        putReal(428, 288.5f);
        putReal(432, 432.25f);
        // Imaging box of 0, -1.5, -3 and -4.5, so the sign bit must survive either byte order.
        for (size_t i = 0; i < 4; ++i)
            putReal(436 + 4 * i, -1.5f * static_cast<float>(i));
        // Booleans: true when any byte is set, whatever the byte order.
        bytes[265] = 1;  // Collate: 00 01 00 00
        bytes[275] = 1;  // Duplex: 00 00 00 01
        // Strings: one without NUL (64 characters), one cut at its NUL.
        std::memset(&bytes[0], 'M', 64);
        // The bytes after the NUL must not reach MediaColor, and MediaType at 128 is left all
        // zero, so it reads as empty.
        std::memcpy(&bytes[64], "A4\0more", 7);
        // The three version-3 strings sit at 1604, 1668 and 1732, the last 192 bytes of the
        // header.
        std::memcpy(&bytes[1604], "marker", 6);
        std::memcpy(&bytes[1668], "intent", 6);
        std::memcpy(&bytes[1732], "w288h432", 8);

        // RasterSyncWord picks the word for this layout, so the reader must use the byte order the
        // header was written in.
        std::istringstream input(RasterSyncWord(RasterLayout{bigEndian, 3}) + bytes + "Z");
        const CUPSRasterFormat format(input);
        const CUPSPageHeader h(format, input);
        EXPECT_EQ(input.get(), 'Z');  // exactly 1796 bytes were taken

        // A 64-byte field with no NUL is kept whole, 64 characters, and the read stops at the
        // field's end.
        EXPECT_EQ(h.MediaClass, std::string(64, 'M'));
        EXPECT_EQ(h.MediaColor, "A4");
        EXPECT_EQ(h.MediaType, "");
        EXPECT_EQ(h.AdvanceDistance, 1256u);
        EXPECT_EQ(static_cast<uint32_t>(h.AdvanceMedia), 1260u);
        EXPECT_TRUE(h.Collate);
        EXPECT_EQ(static_cast<uint32_t>(h.CutMedia), 1268u);
        EXPECT_TRUE(h.Duplex);
        EXPECT_EQ(h.resolution.x, 1276u);
        EXPECT_EQ(h.resolution.y, 1280u);
        EXPECT_EQ(h.ImagingBoundingBox, (std::array<uint32_t, 4>{1284, 1288, 1292, 1296}));
        EXPECT_FALSE(h.InsertSheet);
        EXPECT_EQ(static_cast<uint32_t>(h.Jog), 1304u);
        EXPECT_EQ(static_cast<uint32_t>(h.LeadingEdge), 1308u);
        EXPECT_EQ(h.Margins, (std::array<uint32_t, 2>{1312, 1316}));
        EXPECT_EQ(h.MediaPosition, 1324u);
        EXPECT_EQ(h.MediaWeight, 1328u);
        EXPECT_EQ(h.NumCopies, 1340u);
        EXPECT_EQ(static_cast<uint32_t>(h.orientation), 1344u);
        EXPECT_EQ(h.pageSize.x, 1352u);
        EXPECT_EQ(h.pageSize.y, 1356u);
        EXPECT_EQ(h.cupsWidth, 1372u);
        EXPECT_EQ(h.cupsHeight, 1376u);
        EXPECT_EQ(h.cupsMediaType, 1380u);
        EXPECT_EQ(h.cupsBitsPerColor, 1384u);
        EXPECT_EQ(h.cupsBitsPerPixel, 1388u);
        EXPECT_EQ(h.cupsBytesPerLine, 1392u);
        EXPECT_EQ(h.cupsColorOrder, 1396u);
        EXPECT_EQ(static_cast<uint32_t>(h.cupsColorSpace), 1400u);
        EXPECT_EQ(h.cupsCompression, 1404u);
        EXPECT_EQ(h.cupsRowCount, 1408u);
        EXPECT_EQ(h.cupsRowFeed, 1412u);
        EXPECT_EQ(h.cupsRowStep, 1416u);
        EXPECT_EQ(h.cupsNumColors, 1420u);
        EXPECT_EQ(h.cupsBorderlessScalingFactor, 1.25f);
        EXPECT_EQ(h.cupsPageSize, (std::array<float, 2>{288.5f, 432.25f}));
        EXPECT_EQ(h.cupsImagingBBox, (std::array<float, 4>{0.0f, -1.5f, -3.0f, -4.5f}));
        ASSERT_EQ(h.cupsInteger.size(), 16u);
        ASSERT_EQ(h.cupsReal.size(), 16u);
        ASSERT_EQ(h.cupsString.size(), 16u);
        for (size_t i = 0; i < 16; ++i) {
            EXPECT_EQ(h.cupsInteger[i], 2000 + i);
            EXPECT_EQ(h.cupsReal[i], 0.5f + static_cast<float>(i));
            EXPECT_EQ(h.cupsString[i], std::string("str") + static_cast<char>('A' + i));
        }
        EXPECT_EQ(h.cupsMarkerType, "marker");
        EXPECT_EQ(h.cupsRenderingIntent, "intent");
        EXPECT_EQ(h.cupsPageSizeName, "w288h432");
        // The header carries the format's byte order and version itself, which lets
        // ReadCUPSPageRows work from the header alone.
        EXPECT_EQ(h.byteOrder, bigEndian ? 1u : 0u);
        EXPECT_EQ(h.version, 3u);
    }
}

TEST_F(RasterReaderTest, Version1HeaderLeavesVersion2MembersEmpty)
{
    RasterPage page = RasterPage::Blank(16, 2, 300);
    page.orientation = 1;
    // A version-1 header has no room for the page size name, so this text must not come back.
    page.pageSizeName = "ignored in version 1";
    for (bool bigEndian : {false, true}) {
        std::string header = ZavTest::RasterHeader(page, {bigEndian, 1});
        // A version-1 header is kCUPSHeaderSizeV1 long, shorter than the 1796 bytes of later
        // versions; the Z after it shows exactly that many were taken.
        ASSERT_EQ(header.size(), kCUPSHeaderSizeV1);
        std::istringstream input(ZavTest::RasterSyncWord({bigEndian, 1}) + header + "Z");
        const CUPSRasterFormat format(input);
        const CUPSPageHeader h(format, input);
        EXPECT_EQ(input.get(), 'Z');
        EXPECT_EQ(h.version, 1u);
        EXPECT_EQ(h.orientation, CUPSOrientation::Rotate90);
        EXPECT_EQ(h.cupsWidth, 16u);
        // Members that exist only from version 2 stay zero or empty instead of being filled from
        // the bytes after the header.
        EXPECT_EQ(h.cupsNumColors, 0u);
        EXPECT_TRUE(h.cupsInteger.empty());
        EXPECT_TRUE(h.cupsReal.empty());
        EXPECT_TRUE(h.cupsString.empty());
        EXPECT_EQ(h.cupsPageSizeName, "");
        EXPECT_EQ(h.cupsPageSize, (std::array<float, 2>{0, 0}));
    }
}

TEST_F(RasterReaderTest, HeaderCutShortIsAReadError)
{
    for (int version : {1, 2, 3}) {
        const RasterLayout layout{false, version};
        const std::string header = ZavTest::RasterHeader(RasterPage::Blank(8, 1), layout);
        // The header is one byte short for each version, so the read must throw IOException rather
        // than return a partly filled header.
        std::istringstream input(ZavTest::RasterSyncWord(layout) + header.substr(0, header.size() - 1));
        const CUPSRasterFormat format(input);
        try {
            CUPSPageHeader h(format, input);
            ADD_FAILURE() << "version " << version;
        } catch (const IOException& e) {
            EXPECT_STREQ(e.what(), "Unable to read from input");
        }
    }
}

TEST_F(RasterReaderTest, OrientationText)
{
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "0 deg"}, {1, "90 deg"}, {2, "180 deg"}, {3, "270 deg"}, {4, ""}, {0xFFFFFFFF, ""}};
    for (const auto& [value, text] : cases) {
        std::ostringstream out;
        out << static_cast<CUPSOrientation>(value);
        EXPECT_EQ(out.str(), text);
    }
}

#ifdef ZAV_HAVE_CUPS
// The real raster library writes the streams; every page must come back as written.
TEST_F(RasterReaderTest, ReadsStreamsWrittenByLibcups)
{
    const std::vector<RasterPage> pages = SamplePages();
    // Three modes with different sync words: plain reads as little-endian version 3, compressed as
    // little-endian version 2, PWG as big-endian version 2.
    ExpectPages(ZavTest::WriteRasterWithCups(pages, ZavTest::CupsRasterMode::Plain), pages, 0, 3);
    ExpectPages(ZavTest::WriteRasterWithCups(pages, ZavTest::CupsRasterMode::Compressed), pages, 0, 2);
    ExpectPages(ZavTest::WriteRasterWithCups(pages, ZavTest::CupsRasterMode::PWG), pages, 1, 2);
}

// Long runs of one value and repeated lines: the compressed forms libcups uses for them.
TEST_F(RasterReaderTest, ReadsCompressedRepeatsWrittenByLibcups)
{
    RasterPage page = RasterPage::Blank(2000, 700, 300);
    for (uint32_t y = 100; y < 600; ++y)
        for (uint32_t x = 50; x < 1500; x += (y < 300 ? 1 : 7))
            page.SetPixel(x, y);
    const std::vector<RasterPage> pages = {page, RasterPage::Blank(2000, 700, 300), page};
    ExpectPages(ZavTest::WriteRasterWithCups(pages, ZavTest::CupsRasterMode::Compressed), pages, 0, 2);
    ExpectPages(ZavTest::WriteRasterWithCups(pages, ZavTest::CupsRasterMode::PWG), pages, 1, 2);
}

TEST_F(RasterReaderTest, HandBuiltLittleEndianVersion3MatchesLibcups)
{
    const std::vector<RasterPage> pages = SamplePages();
    // Checks the hand-built writer against libcups byte for byte, so the hand-built streams in the
    // other tests stand for real ones.
    EXPECT_EQ(BuildRaster(pages, {false, 3}), ZavTest::WriteRasterWithCups(pages, ZavTest::CupsRasterMode::Plain));
}
#endif

TEST_F(RasterReaderTest, ReadsHandBuiltStreamsOfEveryLayout)
{
    const std::vector<RasterPage> pages = SamplePages();
    // All six layouts: two byte orders times three versions.
    for (bool bigEndian : {false, true}) {
        for (int version : {1, 2, 3}) {
            SCOPED_TRACE(std::string(bigEndian ? "big" : "little") + " version " + std::to_string(version));
            ExpectPages(BuildRaster(pages, {bigEndian, version}), pages, bigEndian ? 1 : 0, version);
        }
    }
}

TEST_F(RasterReaderTest, DropsExtraLineBytes)
{
    // Lines longer than their rows: 13 pixels need 2 bytes in lines of 7, 0 pixels need 0 in lines
    // of 2, and 16 pixels need 2 in lines of 3; the extra bytes, random here, must be dropped.
    const std::vector<RasterPage> pages = {NoisyPage(13, 4, 5, 7), NoisyPage(0, 3, 6, 2), NoisyPage(16, 2, 7, 3)};
    // Big-endian for every version, the compressed one included.
    for (int version : {1, 2, 3})
        ExpectPages(BuildRaster(pages, {true, version}), pages, 1, version);
}

// Version 2 lines built by hand from the run rules.
TEST_F(RasterReaderTest, DecodesRunLengthLines)
{
    struct Case {
        const char* name;
        uint32_t width;
        uint32_t height;
        uint32_t bytesPerLine;
        std::string data;          // the compressed lines, then "Z" which must be left unread
        std::vector<uint8_t> rows;
    };
    using B = std::vector<uint8_t>;
    // As the cases show, each line starts with a byte giving its extra repeats (2 makes three
    // lines), then runs follow. A count up to 0x7F repeats the next byte count + 1 times (0x02
    // gives three 0xAB), a count from 0x81 copies 257 - count literal bytes (0xFE copies three),
    // and 0x80 fills the rest of the line with zero. Repeats past the line or page end are
    // clipped.
    const Case cases[] = {
        {"repeat run", 24, 1, 3, std::string("\x00\x02\xAB", 3), B{0xAB, 0xAB, 0xAB}},
        {"literal run", 24, 1, 3, std::string("\x00\xFE\x01\x02\x03", 5), B{1, 2, 3}},
        {"mixed runs", 32, 1, 4, std::string("\x00\x01\xFF\xFF\x10\x20", 6), B{0xFF, 0xFF, 0x10, 0x20}},
        {"fill white", 24, 1, 3, std::string("\x00\x00\xFF\x80", 4), B{0xFF, 0, 0}},
        {"fill at start", 16, 1, 2, std::string("\x00\x80", 2), B{0, 0}},
        {"line repeat", 8, 3, 1, std::string("\x02\x00\x5A", 3), B{0x5A, 0x5A, 0x5A}},
        {"line repeat clipped at page end", 8, 2, 1, std::string("\xFF\x00\x5A", 3), B{0x5A, 0x5A}},
        {"repeat run clipped at line end", 16, 1, 2, std::string("\x00\x7F\x33", 3), B{0x33, 0x33}},
        {"literal run clipped at line end", 16, 1, 2, std::string("\x00\xFD\x01\x02", 4), B{1, 2}},
        {"padding cleared", 4, 2, 1, std::string("\x00\x00\xFF\x00\x00\x3C", 6), B{0xF0, 0x30}},
        {"extra line bytes dropped", 8, 2, 3, std::string("\x01\xFE\x11\x22\x33", 5), B{0x11, 0x11}},
        {"zero-width lines", 0, 3, 0, std::string("\x01\x00", 2), B{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RasterPage page = RasterPage::Blank(c.width, c.height);
        page.bytesPerLine = c.bytesPerLine;
        const RasterLayout layout{false, 2};
        // Each case gets a little-endian version-2 header of its own width, height and line size,
        // so the data that follows is read as compressed lines.
        std::istringstream input(ZavTest::RasterSyncWord(layout) + ZavTest::RasterHeader(page, layout) + c.data + "Z");
        const CUPSRasterFormat format(input);
        const CUPSPageHeader header(format, input);
        ASSERT_TRUE(IsSupportedPageGeometry(header));
        EXPECT_EQ(ReadCUPSPageRows(header, input), c.rows);
        // The Z just after the data shows the reader stopped at the page's last line, even when a
        // line repeat of 0xFF asked for more.
        EXPECT_EQ(input.get(), 'Z');
    }
}

TEST_F(RasterReaderTest, PageGeometry)
{
    struct Case {
        const char* name;
        uint32_t width, height, bytesPerLine, bitsPerColor, bitsPerPixel;
        bool supported;
    };
    constexpr uint32_t kMax = 0xFFFFFFFF;
    // Only 1 bit per colour and per pixel passes. A line must hold the width's bytes: 203 pixels
    // need 26, so 25 fails and 40 passes. 8192 x 131072 lines of 1024 bytes is 134,217,728 bytes
    // and passes, one line more fails, and 200,000,000 zero-byte lines fail too. The largest
    // height and line size together must be refused rather than wrap.
    const Case cases[] = {
        {"1-bit", 203, 10, 26, 1, 1, true},
        {"8 bits per colour", 203, 10, 26, 8, 1, false},
        {"8 bits per pixel", 203, 10, 26, 1, 8, false},
        {"0 bits", 203, 10, 26, 0, 0, false},
        {"line shorter than the width", 203, 10, 25, 1, 1, false},
        {"line longer than the width", 203, 10, 40, 1, 1, true},
        {"largest width", kMax, 1, 536870912, 1, 1, false},  // 512 MiB line
        {"product beyond 64 bits of 32", 64, kMax, kMax, 1, 1, false},
        {"exactly the cap", 8192, 131072, 1024, 1, 1, true},
        {"one line over the cap", 8192, 131073, 1024, 1, 1, false},
        {"empty lines still count", 0, 200000000, 0, 1, 1, false},
        {"empty page", 0, 0, 0, 1, 1, true},
    };
    for (const Case& c : cases) {
        // A default header with only the geometry fields set; the check reads no stream.
        CUPSPageHeader h;
        h.cupsWidth = c.width;
        h.cupsHeight = c.height;
        h.cupsBytesPerLine = c.bytesPerLine;
        h.cupsBitsPerColor = c.bitsPerColor;
        h.cupsBitsPerPixel = c.bitsPerPixel;
        EXPECT_EQ(IsSupportedPageGeometry(h), c.supported) << c.name;
    }
}

TEST_F(RasterReaderTest, PageDataCutShortIsAReadError)
{
    // Huge pages announced, a few lines sent: the failure comes from the data, not from
    // an allocation of the announced size.
    RasterPage page = RasterPage::Blank(8000, 130000, 300);  // 1000 x 130000 bytes: under the cap
    // 8000 pixels make 1000-byte lines; 130000 of them total 130,000,000 bytes, under the
    // 134,217,728 that passes in PageGeometry. Only three lines are sent.
    page.data.assign(1000 * 3, 0x55);
    page.height = 3;
    for (int version : {1, 2, 3}) {
        SCOPED_TRACE(version);
        const RasterLayout layout{true, version};
        // The header announces all 130000 lines, while the data that follows holds only the three
        // lines of page.
        RasterPage announced = page;
        announced.data.clear();
        announced.height = 130000;
        std::istringstream input(ZavTest::RasterSyncWord(layout) + ZavTest::RasterHeader(announced, layout) +
                                 ZavTest::RasterPageData(page, layout));
        const CUPSRasterFormat format(input);
        const CUPSPageHeader header(format, input);
        ASSERT_TRUE(IsSupportedPageGeometry(header));
        try {
            ReadCUPSPageRows(header, input);
            ADD_FAILURE();
        } catch (const IOException& e) {
            EXPECT_STREQ(e.what(), "Unable to read from input");
        }
        // The short read also leaves the stream itself in a failed state.
        EXPECT_TRUE(input.fail());
    }
    // A compressed line that stops inside a run.
    for (const std::string& cut : {std::string(""), std::string("\x00", 1), std::string("\x00\x05", 2),
                                   std::string("\x00\xFE\x01", 3)}) {
        // The cuts stop before the line-repeat byte, after it, after a repeat count that lacks its
        // byte, and inside a three-byte literal run that has only one byte.
        RasterPage small = RasterPage::Blank(24, 1);
        const RasterLayout layout{false, 2};
        std::istringstream input(ZavTest::RasterSyncWord(layout) + ZavTest::RasterHeader(small, layout) + cut);
        const CUPSRasterFormat format(input);
        const CUPSPageHeader header(format, input);
        EXPECT_THROW(ReadCUPSPageRows(header, input), IOException);
    }
}

TEST_F(RasterReaderTest, ReadingAnUncheckedPageIsRefused)
{
    CUPSPageHeader h;
    h.cupsWidth = 8;
    h.cupsHeight = 1;
    h.cupsBytesPerLine = 1;
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 8;
    std::istringstream input("x");
    // Bits per colour and per pixel of 8 fail IsSupportedPageGeometry; reading such a header is an
    // InternalInconsistencyException, not an IOException.
    EXPECT_THROW(ReadCUPSPageRows(h, input), InternalInconsistencyException);
}

}  // namespace
