// The card-printer filter: whole jobs run through the page loop and compared byte for
// byte with command streams assembled here from the printer's command table, plus the
// printer-status operation against a fake printer on the CUPS back channel.
#include "filter/rxhk9m_filter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/exception.h"
#include "common/logger.h"
#include "fakes/rxhk9m_printer.h"
#include "filter/option_store.h"
#include "support/raster_writer.h"

namespace {

using Kelpwood::OptionStore;
using Kelpwood::RXHK9MFilter;
using ZavTest::RasterLayout;
using ZavTest::RasterPage;
using Bytes = std::vector<uint8_t>;

// ---- The expected streams, from the printer's command table ------------------------

Bytes operator+(Bytes a, const Bytes& b)
{
    // a is taken by value, so both operands are left unchanged and chains of + build new vectors.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Sent at the start of every job, even one with no pages.
const Bytes kInitialise = {0x1B, 0x40};
// Ends a single-sided card; kPrintDuplex ends a card once both of its sides are sent.
const Bytes kPrintSimplex = {0x1B, 0x0C};
const Bytes kPrintDuplex = {0x1F, 0x64};
// Sent after each card with CuttingMode=EveryPage, or once at the end of the job with
// EndOfDocument.
const Bytes kCut = {0x1B, 0x69};

// The jobs here use mode 0 for front only, 1 for back only and 2 for duplex.
Bytes ThermalMode(uint8_t mode) { return {0x1F, 0x62, mode, 0x00}; }
// The 16-bit height goes low byte first, so 65535 is the tallest page the command can carry.
Bytes PageHeight(uint16_t h) { return {0x1B, 0x50, uint8_t(h & 0xFF), uint8_t(h >> 8)}; }
// Side 0 is the front, 1 the back.
Bytes Side(uint8_t side) { return {0x1F, 0x63, side, 0x00}; }
// Skips n blank rows, low byte first; the filter sends at most 64 per command.
Bytes Skip(uint16_t n) { return {0x1F, 0x61, uint8_t(n & 0xFF), uint8_t(n >> 8)}; }
// One printed row: a fixed six-byte prefix, then the data between zero bytes; left + data + right
// comes to 108 in every case shown, such as 4 + 100 + 4 or 53 + 1 + 54.
Bytes RowCommand(const Bytes& data, std::size_t left, std::size_t right)
{
    return Bytes{0x1B, 0x2E, 0x00, 0x01, 0x00, 0x00} + Bytes(left, 0) + data + Bytes(right, 0);
}

// Zero times gives an empty vector.
Bytes Repeat(const Bytes& b, int times)
{
    Bytes out;
    for (int i = 0; i < times; ++i)
        out = out + b;
    return out;
}

// ---- Pages -------------------------------------------------------------------------

// A page rowBytes x 8 pixels wide; rows[i] empty means a blank row.
RasterPage PageOfRows(uint32_t rowBytes, const std::vector<Bytes>& rows)
{
    // rowBytes * 8 pixels wide, so no row has padding bits; a row given shorter than rowBytes, or
    // empty, stays zero where the copy does not reach.
    RasterPage page = RasterPage::Blank(rowBytes * 8, static_cast<uint32_t>(rows.size()));
    page.data.assign(std::size_t(rowBytes) * rows.size(), 0);
    for (std::size_t r = 0; r < rows.size(); ++r)
        std::copy(rows[r].begin(), rows[r].end(), page.data.begin() + std::ptrdiff_t(r * rowBytes));
    return page;
}

// A row of n bytes, none of them zero, different from row to row.
Bytes Ink(std::size_t n, uint8_t seed)
{
    Bytes row(n);
    // 1 + x % 255 lies between 1 and 255, so no byte is zero and no ink row can be taken for
    // blank; seed shifts the pattern from row to row.
    for (std::size_t i = 0; i < n; ++i)
        row[i] = uint8_t(1 + (seed * 31 + i * 7) % 255);
    return row;
}

// ---- Running a job ------------------------------------------------------------------

// Sends the logger to a string for the test's lifetime, with the CUPS prefixes.
class CapturedLog {
public:
    CapturedLog()
    {
        // Uppercase prefixes, as CUPS reads them from a filter's standard error; the destructor
        // puts back the mixed-case set and std::cerr.
        Kelpwood::Logger::SetPrefixes("DEBUG", "INFO", "WARNING", "ERROR", "CRIT");
        Kelpwood::Logger::SetStream(&text_);
    }
    ~CapturedLog()
    {
        Kelpwood::Logger::SetStream(&std::cerr);
        Kelpwood::Logger::SetPrefixes("Debug", "Info", "Warning", "Error", "Critical");
    }
    std::string Text() const { return text_.str(); }
    // Counts only whole lines equal to the text, so a message logged twice counts 2 and a longer
    // line containing it counts 0.
    int Count(const std::string& line) const
    {
        int n = 0;
        std::istringstream in(text_.str());
        for (std::string l; std::getline(in, l);)
            n += l == line;
        return n;
    }

private:
    std::ostringstream text_;
};

struct JobResult {
    Bytes output;
    std::string error;  // what() of the exception that left Run, if any
    // Taken from HasFailed after Run, apart from whether an exception left Run.
    bool failed = false;
};

JobResult RunJob(const std::string& raster, const std::string& options)
{
    std::istringstream in(raster);
    std::ostringstream out;
    RXHK9MFilter filter(in, out, OptionStore(options));
    JobResult result;
    try {
        // FilterException gets a prefix so tests can tell it from other exceptions; whatever was
        // written before the failure is still returned in output.
        filter.Run();
    } catch (const Kelpwood::FilterException& e) {
        result.error = std::string("FilterException: ") + e.what();
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    result.failed = filter.HasFailed();
    const std::string bytes = out.str();
    result.output.assign(bytes.begin(), bytes.end());
    return result;
}

JobResult RunJob(const std::vector<RasterPage>& pages, const std::string& options, RasterLayout layout = {})
{
    return RunJob(ZavTest::BuildRaster(pages, layout), options);
}

// ---- Whole jobs ----------------------------------------------------------------------

// Ten rows of 100 bytes, rows 0-2 and 8-9 blank.
std::vector<Bytes> TenRows()
{
    std::vector<Bytes> rows(10);
    // Rows 3 to 7 get ink; the others stay empty and count as blank.
    for (int r = 3; r <= 7; ++r)
        rows[r] = Ink(100, uint8_t(r));
    return rows;
}

Bytes TenRowsSimplexWithCut()
{
    const std::vector<Bytes> rows = TenRows();
    // 100-byte rows leave 8 bytes of padding, 4 on each side; the three leading blank rows become
    // Skip(3), while the two trailing blank rows send nothing at all.
    Bytes expected = kInitialise + ThermalMode(0) + PageHeight(10) + Side(0) + Skip(3);
    for (int r = 3; r <= 7; ++r)
        expected = expected + RowCommand(rows[r], 4, 4);
    return expected + kPrintSimplex + kCut;
}

TEST(RXHK9MFilter, SimplexPageWithBlankRunsAndCut)
{
    CapturedLog log;
    const JobResult job = RunJob({PageOfRows(100, TenRows())}, "CuttingMode=EveryPage");
    EXPECT_EQ(job.error, "");
    EXPECT_FALSE(job.failed);
    EXPECT_EQ(job.output, TenRowsSimplexWithCut());
    EXPECT_EQ(log.Count("DEBUG: Total padding: 8 bytes (meaning 4 on the left and 4 on the right)"), 1);
    EXPECT_EQ(log.Count("DEBUG: Printing page 1 on the front"), 1);
    EXPECT_EQ(log.Count("DEBUG: Setting page height: 10"), 1);
    EXPECT_EQ(log.Count("DEBUG: Performing knife cut"), 1);
}

TEST(RXHK9MFilter, SameOutputFromEveryRasterLayout)
{
    CapturedLog log;
    const std::vector<RasterPage> pages = {PageOfRows(100, TenRows())};
    for (int version : {1, 2, 3}) {
        for (bool bigEndian : {false, true}) {
            SCOPED_TRACE("version " + std::to_string(version) + (bigEndian ? " big-endian" : " little-endian"));
            // The raster version and byte order must not change a single output byte.
            EXPECT_EQ(RunJob(pages, "CuttingMode=EveryPage", {bigEndian, version}).output, TenRowsSimplexWithCut());
        }
    }
#ifdef ZAV_HAVE_CUPS
    for (auto mode : {ZavTest::CupsRasterMode::Plain, ZavTest::CupsRasterMode::Compressed}) {
        EXPECT_EQ(RunJob(ZavTest::WriteRasterWithCups(pages, mode), "CuttingMode=EveryPage").output,
                  TenRowsSimplexWithCut());
    }
#endif
}

TEST(RXHK9MFilter, RowsAreCentredOrCut)
{
    struct Case {
        uint32_t rowBytes;
        std::size_t left, right, kept;
        const char* logLine;
    };
    // Rows narrower than 108 bytes are centred with the odd byte on the right: 101 bytes leave 7,
    // split 3 and 4, and 1 byte leaves 53 and 54. A 120-byte row is cut to its first 108 bytes
    // without padding and logs an INFO line.
    const Case cases[] = {
        {101, 3, 4, 101, "DEBUG: Total padding: 7 bytes (meaning 3 on the left and 4 on the right)"},
        {108, 0, 0, 108, "DEBUG: Total padding: 0 bytes (meaning 0 on the left and 0 on the right)"},
        {1, 53, 54, 1, "DEBUG: Total padding: 107 bytes (meaning 53 on the left and 54 on the right)"},
        {120, 0, 0, 108, "INFO: Bitmap is wider than the destination page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rowBytes);
        CapturedLog log;
        const Bytes row = Ink(c.rowBytes, 9);
        const JobResult job = RunJob({PageOfRows(c.rowBytes, {row})}, "");
        const Bytes kept(row.begin(), row.begin() + std::ptrdiff_t(c.kept));
        EXPECT_EQ(job.output,
                  kInitialise + ThermalMode(0) + PageHeight(1) + Side(0) + RowCommand(kept, c.left, c.right) + kPrintSimplex);
        EXPECT_EQ(log.Count(c.logLine), 1);
    }
}

TEST(RXHK9MFilter, PaddingBitsBeyondTheWidthAreNotPrinted)
{
    // 13 pixels wide: the second byte's three low bits lie beyond the page.
    RasterPage page = RasterPage::Blank(13, 1);
    // The three low bits past the 13th pixel are cleared, so the second byte is printed as 0xF8; 2
    // bytes leave 106 of padding, 53 per side.
    page.data = {0xFF, 0xFF};
    const JobResult job = RunJob({page}, "");
    EXPECT_EQ(job.output,
              kInitialise + ThermalMode(0) + PageHeight(1) + Side(0) + RowCommand({0xFF, 0xF8}, 53, 53) + kPrintSimplex);
}

TEST(RXHK9MFilter, LongBlankRunsTakeSeveralSkips)
{
    struct Case {
        uint32_t blankRows;
        Bytes skips;
    };
    // At most 64 rows per skip: 65 is 64 + 1 and 150 is 64 + 64 + 22, while 64 itself takes a
    // single command.
    const Case cases[] = {
        {1, Skip(1)},
        {64, Skip(64)},
        {65, Skip(64) + Skip(1)},
        {128, Skip(64) + Skip(64)},
        {150, Skip(64) + Skip(64) + Skip(22)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blankRows);
        // The ink row after the blank ones is what makes them skips; blank rows at the end of a
        // page are not sent.
        std::vector<Bytes> rows(c.blankRows + 1);
        rows.back() = {0x81};
        const JobResult job = RunJob({PageOfRows(1, rows)}, "");
        EXPECT_EQ(job.output, kInitialise + ThermalMode(0) + PageHeight(uint16_t(c.blankRows + 1)) + Side(0) + c.skips +
                                  RowCommand({0x81}, 53, 54) + kPrintSimplex);
    }
}

TEST(RXHK9MFilter, BlankPageSendsOnlyHeightSideAndPrint)
{
    const JobResult job = RunJob({PageOfRows(20, std::vector<Bytes>(7))}, "");
    // Seven blank rows and no ink row after them, so not even a skip is sent.
    EXPECT_EQ(job.output, kInitialise + ThermalMode(0) + PageHeight(7) + Side(0) + kPrintSimplex);
}

TEST(RXHK9MFilter, EmptyJobIsInitialisationAlone)
{
    struct Case {
        const char* options;
        Bytes expected;
    };
    // A sync word with no pages: initialisation and the thermal mode only, plus one cut for
    // EndOfDocument; EveryPage cuts nothing when no card was printed.
    const Case cases[] = {
        {"", kInitialise + ThermalMode(0)},
        {"CuttingMode=EndOfDocument", kInitialise + ThermalMode(0) + kCut},
        {"Duplex=DuplexNoTumble CuttingMode=EveryPage", kInitialise + ThermalMode(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(RunJob(ZavTest::RasterSyncWord({}), c.options).output, c.expected);
    }
}

TEST(RXHK9MFilter, DuplexOddJobPrintsTheLastBackSideBlank)
{
    CapturedLog log;
    const Bytes a = Ink(108, 1), b = Ink(108, 2), c = Ink(108, 3);
    const JobResult job =
        RunJob({PageOfRows(108, {a}), PageOfRows(108, {b}), PageOfRows(108, {c})},
               "Duplex=DuplexNoTumble CuttingMode=EndOfDocument");
    const Bytes expected = kInitialise + ThermalMode(2) + PageHeight(1) +
                           Side(0) + RowCommand(a, 0, 0) +                  // page 1: front, waits
                           Side(1) + RowCommand(b, 0, 0) + kPrintDuplex +   // page 2: back, card printed
                           Side(0) + RowCommand(c, 0, 0) +                  // page 3: front, waits
                           Side(1) + kPrintDuplex + kCut;                   // job end
    EXPECT_EQ(job.output, expected);
    EXPECT_EQ(log.Count("DEBUG: Printing page 2 on the back"), 1);
    EXPECT_EQ(log.Count("DEBUG: Setting thermal printing mode to duplex"), 1);
    // Two duplex prints: one after page 2 and one for the card whose back is left blank.
    EXPECT_EQ(log.Count("DEBUG: Issuing duplex print command"), 2);
}

TEST(RXHK9MFilter, DuplexCutsAfterEveryCard)
{
    const Bytes a = Ink(108, 1), b = Ink(108, 2), c = Ink(108, 3);
    const JobResult job = RunJob({PageOfRows(108, {a}), PageOfRows(108, {b}), PageOfRows(108, {c})},
                                 "Duplex=DuplexNoTumble CuttingMode=EveryPage");
    // With EveryPage a cut follows each duplex print: after page 2, and after the blank back of
    // page 3.
    const Bytes expected = kInitialise + ThermalMode(2) + PageHeight(1) + Side(0) + RowCommand(a, 0, 0) + Side(1) +
                           RowCommand(b, 0, 0) + kPrintDuplex + kCut + Side(0) + RowCommand(c, 0, 0) + Side(1) +
                           kPrintDuplex + kCut;
    EXPECT_EQ(job.output, expected);
}

TEST(RXHK9MFilter, TumbledDuplexTurnsEveryBackSide)
{
    CapturedLog log;
    // 16 x 2 pixels, only the top-left pixel black; turned, it is the bottom-right one.
    const RasterPage page = PageOfRows(2, {{0x80, 0x00}, {}});
    const Bytes front = Side(0) + RowCommand({0x80, 0x00}, 53, 53);
    // The tumbled back is turned 180 degrees: the top-left bit 0x80 of row 0 becomes bit 0x01 at
    // the end of the last row, so the now-blank first row becomes Skip(1).
    const Bytes back = Side(1) + Skip(1) + RowCommand({0x00, 0x01}, 53, 53) + kPrintDuplex;
    const JobResult job = RunJob({page, page, page, page}, "Duplex=DuplexTumble");
    EXPECT_EQ(job.output, kInitialise + ThermalMode(2) + PageHeight(2) + front + back + front + back);
    // Only back sides are tumbled: two of the four pages.
    EXPECT_EQ(log.Count("DEBUG: The page needs to be tumbled"), 2);
    EXPECT_EQ(log.Count("DEBUG: The page does not need to be tumbled"), 2);

    // Without tumbling the back sides come as they are.
    const Bytes plainBack = Side(1) + RowCommand({0x80, 0x00}, 53, 53) + kPrintDuplex;
    EXPECT_EQ(RunJob({page, page}, "Duplex=DuplexNoTumble").output,
              kInitialise + ThermalMode(2) + PageHeight(2) + front + plainBack);
}

TEST(RXHK9MFilter, PrintOnBackOnly)
{
    const Bytes a = Ink(108, 4);
    const RasterPage page = PageOfRows(108, {a});
    const Bytes simplexBack = Side(1) + RowCommand(a, 0, 0) + kPrintSimplex;
    // Back-only uses thermal mode 1 and prints each page on side 1 as a simplex card of its own.
    EXPECT_EQ(RunJob({page, page}, "PrintOnBackOnly=True").output,
              kInitialise + ThermalMode(1) + PageHeight(1) + simplexBack + simplexBack);
    // The bare flag is "True" as well.
    EXPECT_EQ(RunJob({page}, "PrintOnBackOnly").output, kInitialise + ThermalMode(1) + PageHeight(1) + simplexBack);
    // Only exactly "True" sets it.
    const Bytes simplexFront = Side(0) + RowCommand(a, 0, 0) + kPrintSimplex;
    for (const char* options : {"PrintOnBackOnly=true", "PrintOnBackOnly=False", "noPrintOnBackOnly"}) {
        SCOPED_TRACE(options);
        EXPECT_EQ(RunJob({page}, options).output, kInitialise + ThermalMode(0) + PageHeight(1) + simplexFront);
    }
    // With duplex the flag does nothing.
    EXPECT_EQ(RunJob({page, page}, "PrintOnBackOnly=True Duplex=DuplexNoTumble").output,
              kInitialise + ThermalMode(2) + PageHeight(1) + Side(0) + RowCommand(a, 0, 0) + Side(1) +
                  RowCommand(a, 0, 0) + kPrintDuplex);
}

TEST(RXHK9MFilter, VaryingPageHeightsWarnOncePerPage)
{
    CapturedLog log;
    const Bytes a = Ink(108, 5);
    // Heights 2, 1, 2 and 3: PageHeight is sent once, from the first page, and every page of
    // another height warns, so pages 2 and 4 warn and page 3 does not.
    const JobResult job = RunJob({PageOfRows(108, {a, {}}), PageOfRows(108, {a}), PageOfRows(108, {a, {}}),
                                  PageOfRows(108, {a, {}, {}})},
                                 "");
    const Bytes page = Side(0) + RowCommand(a, 0, 0) + kPrintSimplex;
    EXPECT_EQ(job.output, kInitialise + ThermalMode(0) + PageHeight(2) + page + page + page + page);
    EXPECT_EQ(log.Count("WARNING: The document contains pages of varying heights, the result may not be accurate."), 2);
}

TEST(RXHK9MFilter, UnknownOptionValuesWarnAndFallBack)
{
    struct Case {
        const char* options;
        const char* warning;
    };
    // Values are matched with case: duplexnotumble is refused, and an empty value is unknown too;
    // each falls back with exactly one warning.
    const Case cases[] = {
        {"Duplex=Tumble", "WARNING: Unable to determine two-sided printing mode, defaulting to front-only"},
        {"Duplex=duplexnotumble", "WARNING: Unable to determine two-sided printing mode, defaulting to front-only"},
        {"CuttingMode=Always", "WARNING: Unable to detemrine cutting mode, defaulting to none"},
        {"CuttingMode=", "WARNING: Unable to detemrine cutting mode, defaulting to none"},
    };
    const Bytes a = Ink(108, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        CapturedLog log;
        EXPECT_EQ(RunJob({PageOfRows(108, {a})}, c.options).output,
                  kInitialise + ThermalMode(0) + PageHeight(1) + Side(0) + RowCommand(a, 0, 0) + kPrintSimplex);
        EXPECT_EQ(log.Count(c.warning), 1);
    }
}

TEST(RXHK9MFilter, OptionsAreReadOnceInTheConstructor)
{
    CapturedLog log;
    std::istringstream in;
    std::ostringstream out;
    // The getters give the options parsed at construction; neither constructor logs or writes
    // anything.
    const RXHK9MFilter tumble(in, out, OptionStore("Duplex=DuplexTumble CuttingMode=EndOfDocument"));
    EXPECT_EQ(tumble.GetDuplexMode(), RXHK9MFilter::DuplexMode::Tumble);
    EXPECT_EQ(tumble.GetCuttingMode(), RXHK9MFilter::CuttingMode::EndOfDocument);
    EXPECT_FALSE(tumble.PrintsOnBackOnly());
    const RXHK9MFilter defaults(in, out, OptionStore());
    EXPECT_EQ(defaults.GetDuplexMode(), RXHK9MFilter::DuplexMode::None);
    EXPECT_EQ(defaults.GetCuttingMode(), RXHK9MFilter::CuttingMode::None);
    // The front side, 0, before any page is printed.
    EXPECT_EQ(defaults.CurrentSide(), 0);
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(out.str(), "");
}

TEST(RXHK9MFilter, ValuesOutsideTheCommandTablesAreInternalErrors)
{
    std::istringstream in;
    std::ostringstream out;
    RXHK9MFilter filter(in, out, OptionStore());
    // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the exception
    // type.
    EXPECT_THROW(
        try { filter.SetThermalMode(3); } catch (const Kelpwood::InternalInconsistencyException& e) {
            EXPECT_STREQ(e.what(), "Unknown thermal printing mode");
            throw;
        },
        Kelpwood::InternalInconsistencyException);
    // The command's two leading bytes reach the output before the mode is refused.
    EXPECT_EQ(out.str(), std::string("\x1F\x62", 2));
    out.str("");
    EXPECT_THROW(
        try { filter.SetPrintingSide(2); } catch (const Kelpwood::InternalInconsistencyException& e) {
            EXPECT_STREQ(e.what(), "Unknown printing side");
            throw;
        },
        Kelpwood::InternalInconsistencyException);
    EXPECT_EQ(out.str(), std::string("\x1F\x63", 2));
}

TEST(RXHK9MFilter, SkipOfNothingWritesNothing)
{
    std::istringstream in;
    std::ostringstream out;
    RXHK9MFilter filter(in, out, OptionStore());
    filter.SkipRows(0);
    EXPECT_EQ(out.str(), "");
    // 300 rows take four skips of 64 and one of 44, while 0 rows writes nothing.
    filter.SkipRows(300);
    const Bytes expected = Repeat(Skip(64), 4) + Skip(44);
    EXPECT_EQ(out.str(), std::string(expected.begin(), expected.end()));
}

// ---- The 16-bit page height ----------------------------------------------------------

TEST(RXHK9MFilter, TallestPageFitsTheHeightField)
{
    // 65535 rows, the most PageHeight's 16-bit field can hold, with ink only in the last row so
    // that every other row is skipped.
    std::vector<Bytes> rows(65535);
    rows.back() = {0x01};
    const JobResult job = RunJob({PageOfRows(1, rows)}, "");
    EXPECT_EQ(job.error, "");
    // 65534 blank rows: 1023 skips of 64 and one of 62.
    EXPECT_EQ(job.output, kInitialise + ThermalMode(0) + PageHeight(65535) + Side(0) + Repeat(Skip(64), 1023) +
                              Skip(62) + RowCommand({0x01}, 53, 54) + kPrintSimplex);
}

TEST(RXHK9MFilter, PageTallerThanTheHeightFieldIsRefusedBeforeItsBytes)
{
    // 65536 rows, one more than the height field can hold; the job must fail with a
    // FilterException before the page's height or any of its rows is sent.
    const RasterPage tall = RasterPage::Blank(8, 65536);
    const RasterPage small = PageOfRows(1, {{0x01}});
    {
        SCOPED_TRACE("first page");
        const JobResult job = RunJob({tall}, "CuttingMode=EveryPage");
        EXPECT_TRUE(job.failed);
        EXPECT_EQ(job.error.rfind("FilterException: ", 0), 0u) << job.error;
        // Initialisation and the thermal mode were already out, and the EveryPage cut never
        // follows.
        EXPECT_EQ(job.output, kInitialise + ThermalMode(0));
    }
    {
        SCOPED_TRACE("second page");
        // A valid first page is printed in full before the second page stops the job.
        const JobResult job = RunJob({small, tall}, "");
        EXPECT_TRUE(job.failed);
        EXPECT_EQ(job.error.rfind("FilterException: ", 0), 0u) << job.error;
        EXPECT_EQ(job.output,
                  kInitialise + ThermalMode(0) + PageHeight(1) + Side(0) + RowCommand({0x01}, 53, 54) + kPrintSimplex);
    }
}

// ---- Printer status over the back channel ----------------------------------------------

// Puts a descriptor on 3, the CUPS back channel, for the scope; restores what was there.
class BackChannel {
public:
    explicit BackChannel(int fd)
    {
        // Copies whatever is on 3 to a descriptor of 10 or higher; if 3 was closed, saved_ stays
        // negative and the destructor closes 3 instead of restoring it.
        saved_ = fcntl(3, F_DUPFD_CLOEXEC, 10);
        // dup2 leaves fd open under its own number too, so the caller still owns and closes it.
        if (dup2(fd, 3) != 3)
            ADD_FAILURE() << "dup2 onto descriptor 3 failed";
    }
    ~BackChannel()
    {
        if (saved_ >= 0) {
            dup2(saved_, 3);
            close(saved_);
        } else {
            close(3);
        }
    }
    // Not copyable: two copies would both restore 3 and close the same saved_.
    BackChannel(const BackChannel&) = delete;
    BackChannel& operator=(const BackChannel&) = delete;

private:
    int saved_ = -1;
};

using ZavTest::FakeRXHK9MPrinter;

struct StatusResult {
    bool obtained = false;
    // Starts at -1, so a query that fails leaves a value the tests can tell from a reported one.
    int32_t status = -1;
    std::string output;
};

StatusResult AskStatus(int backChannel)
{
    std::istringstream in;
    std::ostringstream out;
    // The filter gets empty streams; the query runs over descriptor 3 only, and out catches
    // anything written to the print stream, which is expected to be empty.
    RXHK9MFilter filter(in, out, OptionStore());
    StatusResult result;
    {
        // The scope ends the redirection before the output is collected.
        BackChannel channel(backChannel);
        result.obtained = filter.GetPrinterStatus(result.status);
    }
    result.output = out.str();
    return result;
}

TEST(RXHK9MFilterStatus, ReadsTheStatusCodeFromTheBackChannel)
{
    CapturedLog log;
    FakeRXHK9MPrinter printer({{3, {Bytes(16, 0)}}, {2, {{0x00, 0x00, 0x02}, {0x00, 0x00, 0x08}}}},
                              FakeRXHK9MPrinter::AfterScript::Listen);
    const StatusResult result = AskStatus(printer.HostFd());
    EXPECT_TRUE(result.obtained);
    EXPECT_EQ(result.status, 102);
    EXPECT_EQ(result.output, "");
    // A successful query leaves these five bytes with the fake; the out-of-range case below stops
    // after the first three.
    EXPECT_EQ(printer.Finish(), (Bytes{0x1D, 0x30, 0x05, 0x14, 0x01}));
    EXPECT_EQ(log.Text(), "");
}

TEST(RXHK9MFilterStatus, FailuresAreLoggedAndReportNoStatus)
{
    CapturedLog log;
    {
        SCOPED_TRACE("printer gone");
        int fds[2];
        // A socket pair with its far end closed, so sending the command fails; the failure is
        // logged at INFO and reported through the return value, not thrown.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        close(fds[1]);
        const StatusResult result = AskStatus(fds[0]);
        close(fds[0]);
        EXPECT_FALSE(result.obtained);
        EXPECT_EQ(result.status, -1);
        EXPECT_EQ(log.Count("INFO: The printer status could not be retrieved: "
                            "An error occurred while sending the command to the printer"),
                  1);
    }
    {
        SCOPED_TRACE("answer out of range");
        Bytes configuration(16, 0);
        // Byte 7 of the 16-byte reply set to 2 lies outside the range for the power-control
        // parameter, so the query gives up and the fake receives only three bytes.
        configuration[7] = 2;
        FakeRXHK9MPrinter printer({{3, {configuration}}}, FakeRXHK9MPrinter::AfterScript::Listen);
        const StatusResult result = AskStatus(printer.HostFd());
        EXPECT_FALSE(result.obtained);
        EXPECT_EQ(log.Count("INFO: The printer status could not be retrieved: "
                            "Parameter #power control of the status response is outside the expected range"),
                  1);
        EXPECT_EQ(printer.Finish(), (Bytes{0x1D, 0x30, 0x05}));
    }
}

}  // namespace
