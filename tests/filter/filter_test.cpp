/*
 * Tests the page loop of the Filter base class. Run reads a CUPS raster stream and calls the job
 * start callback and StartJob; for each page it calls the page start callback, PageNeedsTumbling,
 * PrintPage and the page end callback; it finishes with EndJob and the job end callback.
 * RecordingFilter and InstallRecordingCallbacks log every call with the current page count and
 * also write it as a bracketed marker, so one list checks both the call order and the output
 * order. Failure cases check that the failed flag is set and that a later Run does nothing.
 */
#include "filter/filter.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <functional>
#include <stdexcept>
#include <typeinfo>

#include "common/logger.h"
#include "support/raster_writer.h"

namespace {

using namespace Kelpwood;
using ZavTest::BuildRaster;
using ZavTest::RasterLayout;
using ZavTest::RasterPage;

// Records every operation the page loop calls, with the page count at that moment, and
// writes a marker for each to the output so the output's order can be checked too.
class RecordingFilter : public Filter {
public:
    // The option string "Marker=x" lets the test confirm that options reach the filter unchanged.
    RecordingFilter(std::istream& input, std::ostream& output, std::vector<std::string>& events)
        : Filter(input, output, OptionStore("Marker=x")), events_(events)
    {
    }

    void StartJob() override { Record("StartJob"); }
    void EndJob() override { Record("EndJob"); }
    // PageCount already counts the current page when this is called, so tumbledPages holds 1-based
    // page numbers.
    bool PageNeedsTumbling() override
    {
        Record("PageNeedsTumbling");
        return tumbledPages.count(PageCount()) != 0;
    }
    // Each bitmap and header is copied for later comparison. When failOnPage equals the current
    // count, the injected failure runs, and the tests make it throw.
    void PrintPage(Pixmill::Bitmap& page, const CUPSPageHeader& header) override
    {
        Record("PrintPage");
        pages.push_back(page);
        headers.push_back(header);
        if (failOnPage == PageCount())
            failure();
    }

    const OptionStore& Options() const { return options; }

    std::set<int32_t> tumbledPages;
    int32_t failOnPage = 0;
    std::function<void()> failure;
    std::vector<Pixmill::Bitmap> pages;
    std::vector<CUPSPageHeader> headers;

private:
    // Writes through Filter::Write, so a failing output stream also fails here, not only in real
    // page output.
    void Record(const std::string& what)
    {
        const std::string event = what + " " + std::to_string(PageCount());
        events_.push_back(event);
        Write("[" + event + "]");
    }

    std::vector<std::string>& events_;
};

// record captures the label by value and the events vector by reference, so the vector must
// outlive the filter's run.
void InstallRecordingCallbacks(Filter& filter, std::vector<std::string>& events)
{
    auto record = [&events](const std::string& what) {
        return [&events, what](Filter& f) {
            const std::string event = what + " " + std::to_string(f.PageCount());
            events.push_back(event);
            f.Write("[" + event + "]");
        };
    };
    filter.SetJobStartCallback(record("job start"));
    filter.SetJobEndCallback(record("job end"));
    filter.SetPageStartCallback(record("page start"));
    filter.SetPageEndCallback(record("page end"));
}

// Gives the filter's whole expected output whenever the filter writes nothing but markers.
std::string Markers(const std::vector<std::string>& events)
{
    std::string out;
    for (const std::string& e : events)
        out += "[" + e + "]";
    return out;
}

// Rows of a page as the reader keeps them (padding cleared), optionally turned by half a
// turn pixel by pixel: an expectation independent of the bitmap's own rotation.
std::vector<uint8_t> ExpectedRows(const RasterPage& page, bool turned)
{
    // Bit x of row y is byte y*rowBytes + x/8, most significant bit first; for example x=10 is
    // byte 1, mask 0x20. When turned, (x,y) moves to (width-1-x, height-1-y). The result is
    // compared with GetData, so it also fixes the bitmap's storage layout.
    Pixmill::Bitmap expected(page.width, page.height);
    const std::vector<uint8_t> rows = page.Rows();
    const uint32_t rowBytes = page.RowBytes();
    for (uint32_t y = 0; y < page.height; ++y) {
        for (uint32_t x = 0; x < page.width; ++x) {
            if (rows[uint64_t{y} * rowBytes + x / 8] & (0x80 >> (x % 8))) {
                if (turned)
                    expected.SetPixel(page.width - 1 - x, page.height - 1 - y, true);
                else
                    expected.SetPixel(x, y, true);
            }
        }
    }
    return expected.GetData();
}

RasterPage PatternPage(uint32_t width, uint32_t height, uint32_t seed)
{
    RasterPage page = RasterPage::Blank(width, height, 203);
    // A pixel is set where (7x + 13y + seed) mod 11 is below 3, plus the whole column x = seed mod
    // width. For example, with seed 1, pixel (0,0) gives 1, so it is set.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if ((x * 7 + y * 13 + seed) % 11 < 3 || x == seed % width)
                page.SetPixel(x, y);
    return page;
}

// A job as CUPS would send it: written by the real raster library when it is there.
std::string Job(const std::vector<RasterPage>& pages)
{
#ifdef ZAV_HAVE_CUPS
    // CUPS writes this stream compressed.
    return ZavTest::WriteRasterWithCups(pages, ZavTest::CupsRasterMode::Compressed);
#else
    // Without CUPS, the test's own writer builds the stream with layout {false, 2}.
    return BuildRaster(pages, {false, 2});
#endif
}

class FilterTest : public ::testing::Test {
protected:
    // Each test points the logger at its own log and restores std::cerr afterwards.
    void SetUp() override { Logger::SetStream(&log); }
    void TearDown() override { Logger::SetStream(&std::cerr); }

    std::ostringstream log;
    std::ostringstream output;
    std::vector<std::string> events;
};

TEST_F(FilterTest, RunsTheJobInOrder)
{
    const std::vector<RasterPage> pages = {PatternPage(37, 11, 1), PatternPage(203, 40, 2), PatternPage(8, 3, 3)};
    std::istringstream input(Job(pages));
    RecordingFilter filter(input, output, events);
    // Only page 2 tumbles, which is why ExpectedRows is called with turned set for index 1.
    filter.tumbledPages = {2};
    InstallRecordingCallbacks(filter, events);
    filter.Run();

    const std::vector<std::string> expected = {
        "job start 0",
        "StartJob 0",
        "page start 1", "PageNeedsTumbling 1", "PrintPage 1", "page end 1",
        "page start 2", "PageNeedsTumbling 2", "PrintPage 2", "page end 2",
        "page start 3", "PageNeedsTumbling 3", "PrintPage 3", "page end 3",
        "EndJob 3",
        "job end 3",
    };
    EXPECT_EQ(events, expected);
    // Equal to the markers alone: this filter writes nothing else.
    EXPECT_EQ(output.str(), Markers(expected));
    EXPECT_FALSE(filter.HasFailed());
    EXPECT_EQ(filter.PageCount(), 3);
    EXPECT_EQ(filter.Options().GetString("Marker", ""), "x");

    ASSERT_EQ(filter.pages.size(), pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(filter.pages[i].GetWidth(), pages[i].width);
        EXPECT_EQ(filter.pages[i].GetHeight(), pages[i].height);
        // Widths 37 and 203 leave padding bits in the last byte of each row (37 pixels take 5
        // bytes, 3 bits spare), and the reader must clear them.
        EXPECT_EQ(filter.pages[i].GetData(), ExpectedRows(pages[i], i == 1));
        EXPECT_EQ(filter.headers[i].cupsWidth, pages[i].width);
    }
    EXPECT_NE(log.str().find("Debug: The page needs to be tumbled\n"), std::string::npos);

    // Once finished, a second run does nothing.
    output.str("");
    events.clear();
    filter.Run();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(output.str(), "");
}

TEST_F(FilterTest, SyncWordOnly)
{
    for (int version : {1, 2, 3}) {
        events.clear();
        // A stream that is only a sync word, of any version, is a valid empty job: StartJob,
        // EndJob and both job callbacks run with page count 0.
        std::istringstream input(ZavTest::RasterSyncWord({true, version}));
        RecordingFilter filter(input, output, events);
        InstallRecordingCallbacks(filter, events);
        filter.Run();
        EXPECT_EQ(events, (std::vector<std::string>{"job start 0", "StartJob 0", "EndJob 0", "job end 0"}));
        EXPECT_FALSE(filter.HasFailed());
        EXPECT_EQ(filter.PageCount(), 0);
    }
}

TEST_F(FilterTest, DebugLinesOfAPage)
{
    // The log must match exactly. Orientation 1 is reported as "90 deg", and the page size appears
    // in points.
    RasterPage page = RasterPage::Blank(16, 2);
    page.xResolution = 300;
    page.yResolution = 600;
    page.orientation = 1;
    page.pageWidthPoints = 288;
    page.pageHeightPoints = 432;
    std::istringstream input(BuildRaster({page}, {false, 3}));
    RecordingFilter filter(input, output, events);
    filter.Run();
    EXPECT_EQ(log.str(),
              "Debug: Format endianness: little\n"
              "Debug: cupsWidth: 16\n"
              "Debug: cupsHeight: 2\n"
              "Debug: pageSize.x: 288\n"
              "Debug: pageSize.y: 432\n"
              "Debug: cupsBitsPerColor: 1\n"
              "Debug: cupsBitsPerPixel: 1\n"
              "Debug: cupsBytesPerLine: 2\n"
              "Debug: orientation: 90 deg\n"
              "Debug: resolution: 300x600\n"
              "Debug: The page does not need to be tumbled\n");
}

TEST_F(FilterTest, BadSyncWordRunsNothing)
{
    // A wrong eight-byte magic and a two-byte stream both throw before any callback runs. Once the
    // filter has failed, a second Run returns at once.
    for (const std::string& text : {std::string("UNIRAST\0", 8), std::string("Ra")}) {
        events.clear();
        std::istringstream input(text);
        RecordingFilter filter(input, output, events);
        InstallRecordingCallbacks(filter, events);
        EXPECT_THROW(filter.Run(), Exception);
        EXPECT_TRUE(filter.HasFailed());
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(filter.PageCount(), 0);
        filter.Run();  // failed: returns at once
        EXPECT_TRUE(events.empty());
    }
    EXPECT_EQ(output.str(), "");
}

// A bad second page: the first page's output stays, the bad page's callbacks and the
// job end never run.
TEST_F(FilterTest, RefusedPagesEndTheJob)
{
    struct Case {
        const char* name;
        uint32_t bitsPerColor;
        uint32_t bitsPerPixel;
        uint32_t width;
        uint32_t height;
        uint32_t bytesPerLine;
    };
    // The first page is a valid 16x2 page; each case then supplies a second header to be refused.
    // The cases are 8 bits per colour, 2 bits per pixel, zero bits, a 64-pixel line (8 bytes)
    // declared as 7 bytes, 8000x200000 pixels beyond the cap, and 0xFFFFFFFF for both height and
    // line length, whose product overflows 32 bits.
    const Case cases[] = {
        {"8 bits per colour", 8, 8, 16, 2, 16},
        {"2 bits per pixel", 1, 2, 16, 2, 4},
        {"no bits", 0, 0, 16, 2, 2},
        {"line shorter than the width", 1, 1, 64, 2, 7},
        {"page beyond the cap", 1, 1, 8000, 200000, 1000},
        {"height beyond 32-bit products", 1, 1, 64, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        output.str("");
        RasterPage bad = RasterPage::Blank(c.width, c.height);
        bad.bitsPerColor = c.bitsPerColor;
        bad.bitsPerPixel = c.bitsPerPixel;
        bad.bytesPerLine = c.bytesPerLine;
        const RasterLayout layout{true, 3};
        // The bad page has a header and no data, so it must be refused on the header alone.
        std::istringstream input(BuildRaster({PatternPage(16, 2, 1)}, layout) + ZavTest::RasterHeader(bad, layout));
        RecordingFilter filter(input, output, events);
        InstallRecordingCallbacks(filter, events);
        try {
            filter.Run();
            ADD_FAILURE();
        } catch (const FilterException& e) {
            EXPECT_STREQ(e.what(), "Incorrect raster image format");
        }
        EXPECT_TRUE(filter.HasFailed());
        // The events stop at page 1's end: neither page start 2, EndJob nor job end ever runs.
        const std::vector<std::string> expected = {"job start 0", "StartJob 0", "page start 1",
                                                   "PageNeedsTumbling 1", "PrintPage 1", "page end 1"};
        EXPECT_EQ(events, expected);
        EXPECT_EQ(output.str(), Markers(expected));
        EXPECT_EQ(filter.PageCount(), 1);
    }
}

TEST_F(FilterTest, PageDataCutShort)
{
    for (int version : {1, 2, 3}) {
        SCOPED_TRACE(version);
        log.str("");
        events.clear();
        const RasterLayout layout{false, version};
        // Dropping the last 30 bytes of an 800x50 page makes the data read fail. This happens
        // after the header's debug lines and before any page call, so only StartJob is recorded.
        RasterPage page = PatternPage(800, 50, 4);
        std::string job = BuildRaster({page}, layout);
        job.resize(job.size() - 30);
        std::istringstream input(job);
        RecordingFilter filter(input, output, events);
        try {
            filter.Run();
            ADD_FAILURE();
        } catch (const IOException& e) {
            EXPECT_STREQ(e.what(), "Unable to read from input");
        }
        EXPECT_TRUE(filter.HasFailed());
        EXPECT_EQ(events, (std::vector<std::string>{"StartJob 0"}));
        EXPECT_NE(log.str().find("Debug: cupsWidth: 800\n"), std::string::npos);
    }
}

TEST_F(FilterTest, HeaderCutShort)
{
    const std::string job = BuildRaster({PatternPage(16, 2, 1), PatternPage(16, 2, 2)});
    // A 16x2 page has 4 data bytes and a header has 1796 bytes. This offset is where the second
    // header starts; adding 100 keeps only its first 100 bytes, so the count stays at 1.
    std::istringstream input(job.substr(0, job.size() - 4 - 1796 + 100));
    RecordingFilter filter(input, output, events);
    EXPECT_THROW(filter.Run(), IOException);
    EXPECT_TRUE(filter.HasFailed());
    EXPECT_EQ(filter.PageCount(), 1);
}

// Failures of any kind pass through unchanged with the failed flag set.
TEST_F(FilterTest, ForeignExceptionsPassThrough)
{
    // One standard exception, one from the bitmap library and one of the filter's own, each thrown
    // from page 1's PrintPage.
    const std::vector<std::function<void()>> failures = {
        [] { throw std::invalid_argument("stod"); },
        [] { throw Pixmill::BitmapException("Index out of range"); },
        [] { throw FilterException("Unknown print method"); },
    };
    for (const auto& failure : failures) {
        events.clear();
        std::istringstream input(BuildRaster({PatternPage(16, 2, 1), PatternPage(16, 2, 2)}));
        RecordingFilter filter(input, output, events);
        filter.failOnPage = 1;
        filter.failure = failure;
        try {
            filter.Run();
            ADD_FAILURE();
        } catch (const std::exception& e) {
            // Rethrowing the same failure gives a reference exception. The dynamic type and
            // message must match, so Run must pass the exception on without wrapping it.
            try {
                failure();
            } catch (const std::exception& original) {
                EXPECT_EQ(typeid(e), typeid(original));
                EXPECT_STREQ(e.what(), original.what());
            }
        }
        EXPECT_TRUE(filter.HasFailed());
        EXPECT_EQ(events.back(), "PrintPage 1");
    }
}

TEST_F(FilterTest, CallbackFailureEndsTheJob)
{
    std::istringstream input(BuildRaster({PatternPage(16, 2, 1)}));
    RecordingFilter filter(input, output, events);
    // The job start callback throws before StartJob, so no event is recorded.
    filter.SetJobStartCallback([](Filter&) { throw IOException("callback"); });
    EXPECT_THROW(filter.Run(), IOException);
    EXPECT_TRUE(filter.HasFailed());
    EXPECT_TRUE(events.empty());
}

TEST_F(FilterTest, SetFailedStopsTheLoop)
{
    std::istringstream input(BuildRaster({PatternPage(16, 2, 1), PatternPage(16, 2, 2)}));
    RecordingFilter filter(input, output, events);
    // SetFailed in page 1's end callback stops the loop, yet EndJob still runs ("EndJob 1").
    // Calling SetFailed before Run makes Run do nothing.
    filter.SetPageEndCallback([](Filter& f) { f.SetFailed(); });
    filter.Run();
    EXPECT_TRUE(filter.HasFailed());
    EXPECT_EQ(filter.PageCount(), 1);
    EXPECT_EQ(events.back(), "EndJob 1");

    std::vector<std::string> otherEvents;
    std::istringstream otherInput(BuildRaster({PatternPage(16, 2, 1)}));
    RecordingFilter failedFirst(otherInput, output, otherEvents);
    failedFirst.SetFailed();
    failedFirst.Run();
    EXPECT_TRUE(otherEvents.empty());
}

// An output whose writes fail after a number of bytes, as a closed pipe would.
class FailingBuffer : public std::streambuf {
public:
    // No put area is set, so every character passes through overflow or xsputn. Both count against
    // the capacity and refuse once it is reached, which puts the ostream into a bad state.
    explicit FailingBuffer(size_t capacity) : capacity_(capacity) {}

protected:
    int_type overflow(int_type c) override
    {
        // An eof argument is only a flush request, so it is not counted.
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        if (written_ >= capacity_)
            return traits_type::eof();
        ++written_;
        return c;
    }
    std::streamsize xsputn(const char*, std::streamsize n) override
    {
        // room never goes negative, because written_ only grows up to capacity_.
        const std::streamsize room = static_cast<std::streamsize>(capacity_ - written_);
        const std::streamsize taken = std::min(n, room);
        written_ += static_cast<size_t>(taken);
        return taken;
    }

private:
    size_t capacity_;
    size_t written_ = 0;
};

TEST_F(FilterTest, FailedOutputIsAnError)
{
    // Fails within the first page's output, and within the job end's output.
    const std::string job = BuildRaster({PatternPage(16, 2, 1)});
    // The markers end at 13, 25, 39, 60, 73, 85, 95 and 106 bytes. So 40 fails inside
    // "[PageNeedsTumbling 1]", and 100 fails inside "[job end 1]".
    for (size_t capacity : {size_t{40}, size_t{100}}) {
        SCOPED_TRACE(capacity);
        events.clear();
        FailingBuffer buffer(capacity);
        std::ostream failing(&buffer);
        std::istringstream input(job);
        RecordingFilter filter(input, failing, events);
        InstallRecordingCallbacks(filter, events);
        try {
            filter.Run();
            ADD_FAILURE();
        } catch (const IOException& e) {
            EXPECT_STREQ(e.what(), "Unable to write to output");
        }
        EXPECT_TRUE(filter.HasFailed());
    }
}

TEST_F(FilterTest, BaseOperations)
{
    std::istringstream input(BuildRaster({PatternPage(16, 2, 1)}));
    // On the base class, GetPrinterStatus throws and leaves status at 7. Run on a job with a page
    // throws the same message and sets the failed flag, while a job with no pages succeeds.
    Filter filter(input, output, OptionStore());
    int32_t status = 7;
    try {
        filter.GetPrinterStatus(status);
        ADD_FAILURE();
    } catch (const FilterException& e) {
        EXPECT_STREQ(e.what(), "This method should not be called");
    }
    EXPECT_EQ(status, 7);
    EXPECT_FALSE(filter.PageNeedsTumbling());

    // Write passes bytes through exactly, including an embedded NUL; an empty write adds nothing.
    filter.Write("");
    EXPECT_EQ(output.str(), "");
    filter.Write(std::string("a\0b", 3));
    EXPECT_EQ(output.str(), std::string("a\0b", 3));

    try {
        filter.Run();
        ADD_FAILURE();
    } catch (const FilterException& e) {
        EXPECT_STREQ(e.what(), "This method should not be called");
    }
    EXPECT_TRUE(filter.HasFailed());

    std::istringstream empty(ZavTest::RasterSyncWord({}));
    Filter noPages(empty, output, OptionStore());
    noPages.Run();
    EXPECT_FALSE(noPages.HasFailed());
}

}  // namespace
