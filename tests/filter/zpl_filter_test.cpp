// The ZPL filter: its text, byte for byte where the format is fixed, and its graphics
// decoded back into pixels by a small ZPL reader written here (not the filter's code) and
// compared with the pages that went in.
#include "filter/zpl_filter.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/exception.h"
#include "common/logger.h"
#include "filter/option_store.h"
#include "image/bitmap.h"
#include "support/raster_writer.h"

namespace {

using Kelpwood::OptionStore;
using Kelpwood::ZPLFilter;
using ZavTest::RasterPage;

// ---- An independent reader of the filter's ZPL -------------------------------------

// One page block as a ZPL printer would see it.
struct ZPLPage {
    uint64_t total = 0;                 // ~DG byte count
    uint64_t bytesPerRow = 0;           // ~DG row length
    std::vector<uint8_t> graphic;       // the downloaded bytes
    std::vector<std::string> setupLines;  // lines between ^XA and ^FO (first page only)
    uint64_t top = 0;                   // ^FO y
};

class ZPLReader {
public:
    explicit ZPLReader(std::string text) : text_(std::move(text)) {}

    std::vector<ZPLPage> ReadAll() {
        std::vector<ZPLPage> pages;
        while (pos_ < text_.size()) {
            pages.push_back(ReadPage());
        }
        return pages;
    }

private:
    ZPLPage ReadPage() {
        ZPLPage page;
        Expect("~DGR:PAGE.GRF,");
        page.total = Number(',');
        page.bytesPerRow = Number(',');
        Expect("\n");
        // Hex digits, two per byte, with line breaks anywhere between bytes.
        while (page.graphic.size() < page.total) {
            if (Peek() == '\n') {
                ++pos_;
                continue;
            }
            const int high = HexDigit();
            const int low = HexDigit();
            page.graphic.push_back(static_cast<uint8_t>(high * 16 + low));
        }
        Expect("\n^XA\n");
        while (text_.compare(pos_, 5, "^FO0,") != 0) {
            page.setupLines.push_back(Line());
        }
        Expect("^FO0,");
        page.top = Number('\n');
        Expect("^IMR:PAGE.GRF^FS\n^XZ\n^IDR:PAGE.GRF^FS\n");
        return page;
    }

    char Peek() const {
        if (pos_ >= text_.size()) {
            throw std::runtime_error("ZPL ends early");
        }
        return text_[pos_];
    }

    void Expect(const std::string& literal) {
        if (text_.compare(pos_, literal.size(), literal) != 0) {
            throw std::runtime_error("expected '" + literal + "' at " + std::to_string(pos_));
        }
        pos_ += literal.size();
    }

    uint64_t Number(char terminator) {
        uint64_t value = 0;
        std::size_t digits = 0;
        while (std::isdigit(static_cast<unsigned char>(Peek()))) {
            value = value * 10 + static_cast<uint64_t>(text_[pos_++] - '0');
            ++digits;
        }
        if (digits == 0 || (digits > 1 && text_[pos_ - digits] == '0')) {
            throw std::runtime_error("bad number at " + std::to_string(pos_));
        }
        Expect(std::string(1, terminator));
        return value;
    }

    int HexDigit() {
        const char c = Peek();
        ++pos_;
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::runtime_error("not an upper-case hex digit at " + std::to_string(pos_ - 1));
    }

    std::string Line() {
        const std::size_t end = text_.find('\n', pos_);
        if (end == std::string::npos) {
            throw std::runtime_error("unterminated line");
        }
        std::string line = text_.substr(pos_, end - pos_);
        pos_ = end + 1;
        return line;
    }

    std::string text_;
    std::size_t pos_ = 0;
};

// Where the printer would put the graphic: its rows at ^FO's y on a white page.
std::vector<uint8_t> PrintedRows(const ZPLPage& zpl, const RasterPage& page) {
    const uint64_t rowBytes = page.RowBytes();
    std::vector<uint8_t> rows(rowBytes * page.height, 0);
    EXPECT_EQ(zpl.bytesPerRow, rowBytes);
    EXPECT_EQ(zpl.total % rowBytes, 0u);
    EXPECT_LE(zpl.top * rowBytes + zpl.total, rows.size());
    if (zpl.total % rowBytes == 0 && zpl.top * rowBytes + zpl.total <= rows.size()) {
        std::copy(zpl.graphic.begin(), zpl.graphic.end(), rows.begin() + static_cast<std::ptrdiff_t>(zpl.top * rowBytes));
    }
    return rows;
}

// ---- Running the filter ---------------------------------------------------------------

struct Job {
    std::string output;
    std::string log;
};

Job RunFilter(const std::vector<RasterPage>& pages, const OptionStore& options) {
#ifdef ZAV_HAVE_CUPS
    std::istringstream input(ZavTest::WriteRasterWithCups(pages, ZavTest::CupsRasterMode::Plain));
#else
    std::istringstream input(ZavTest::BuildRaster(pages));
#endif
    std::ostringstream output;
    std::ostringstream log;
    Kelpwood::Logger::SetStream(&log);
    ZPLFilter filter(input, output, options);
    filter.Run();
    Kelpwood::Logger::SetStream(&std::cerr);
    EXPECT_FALSE(filter.HasFailed());
    return {output.str(), log.str()};
}

// Black pixels in rows [top, bottom), chosen at random.
RasterPage RandomPage(std::mt19937& random, uint32_t width, uint32_t height, uint32_t top, uint32_t bottom) {
    RasterPage page = RasterPage::Blank(width, height);
    std::bernoulli_distribution black(0.3);
    for (uint32_t y = top; y < bottom; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            if (black(random)) {
                page.SetPixel(x, y);
            }
        }
        page.SetPixel(random() % width, y);  // no blank row inside the band
    }
    return page;
}

std::string HexRows(const std::vector<uint8_t>& bytes, std::size_t bytesPerRow) {
    std::ostringstream out;
    Kelpwood::WriteZPLHexRows(out, bytes.data(), bytesPerRow, bytesPerRow == 0 ? 0 : bytes.size() / bytesPerRow);
    return out.str();
}

const char kClosingLines[] = "^IMR:PAGE.GRF^FS\n^XZ\n^IDR:PAGE.GRF^FS\n";

// ---- Tests ---------------------------------------------------------------------------------

TEST(ZPLFilterTest, PagesDecodeBackToTheirPixels) {
    std::mt19937 random(20261213);
    struct Shape {
        uint32_t width, height, top, bottom;
    };
    const Shape shapes[] = {
        {1, 1, 0, 1},       // a single dot
        {7, 5, 2, 3},       // narrower than a byte
        {64, 40, 0, 40},    // black band fills the page
        {100, 30, 4, 29},   // 13 bytes per row, half of the last one padding
        {800, 12, 3, 12},   // 100 bytes per row; black down to the last row
        {812, 200, 100, 150},
        {1001, 9, 8, 9},    // only the last row
    };
    std::vector<RasterPage> pages;
    for (const Shape& s : shapes) {
        pages.push_back(RandomPage(random, s.width, s.height, s.top, s.bottom));
    }
    const Job job = RunFilter(pages, OptionStore());
    const std::vector<ZPLPage> zpl = ZPLReader(job.output).ReadAll();
    ASSERT_EQ(zpl.size(), pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        EXPECT_EQ(PrintedRows(zpl[i], pages[i]), pages[i].Rows());
        // Only the band is downloaded: its first and last rows are the black ones.
        EXPECT_EQ(zpl[i].top, shapes[i].top);
        EXPECT_EQ(zpl[i].total, uint64_t{shapes[i].bottom - shapes[i].top} * pages[i].RowBytes());
        EXPECT_EQ(zpl[i].setupLines.empty(), i != 0);
    }
}

TEST(ZPLFilterTest, FirstPageOfAFourInchLabel) {
    // 4 inches at 203 dpi: 812 dots, 102 bytes per row; black pixels in rows 100 to 149.
    RasterPage page = RasterPage::Blank(812, 300);
    for (uint32_t y = 100; y < 150; ++y) {
        page.SetPixel((y * 7) % 812, y);
    }
    OptionStore options;
    options.Set("Title", "Q3 ^report~");
    const Job job = RunFilter({page}, options);

    const std::string head = "~DGR:PAGE.GRF,5100,102,\n";
    const std::string tail = std::string("\n^XA\n^FX JOB NAME: Q3 _report_^FS\n^PR2,2,\n^FO0,100\n") + kClosingLines;
    ASSERT_GT(job.output.size(), head.size() + tail.size());
    EXPECT_EQ(job.output.substr(0, head.size()), head);
    EXPECT_EQ(job.output.substr(job.output.size() - tail.size()), tail);
    std::string digits = job.output.substr(head.size(), job.output.size() - head.size() - tail.size());
    std::erase(digits, '\n');
    EXPECT_EQ(digits.size(), 10200u);
}

TEST(ZPLFilterTest, LineBreaksFollowTheGraphicByteIndex) {
    // 100 bytes per row: breaks after the bytes 40, 80, 120, 160, 240, 280; 200 starts
    // a row and a row's last byte gets none.
    const std::vector<uint8_t> rows(300, 0xA5);
    const std::string text = HexRows(rows, 100);
    std::vector<std::size_t> breaksAfter;  // index of the byte before each break
    std::size_t digits = 0;
    for (char c : text) {
        if (c == '\n') {
            breaksAfter.push_back(digits / 2 - 1);
        } else {
            ++digits;
        }
    }
    const std::size_t bytes = digits / 2;
    EXPECT_EQ(bytes, 300u);
    EXPECT_EQ(breaksAfter, (std::vector<std::size_t>{40, 80, 120, 160, 240, 280}));
    EXPECT_EQ(text.find('\n'), 82u);  // the first line holds 41 bytes

    // 40 bytes per row: the condition never holds.
    EXPECT_EQ(HexRows(std::vector<uint8_t>(40 * 5, 0x0F), 40).find('\n'), std::string::npos);
    // Digits: upper case, high half first.
    EXPECT_EQ(HexRows({0x00, 0x9F, 0xA0, 0xFF}, 4), "009FA0FF");
    EXPECT_EQ(HexRows({}, 0), "");
}

TEST(ZPLFilterTest, BlankPageDownloadsAnEmptyGraphicAtRowZero) {
    RasterPage blank = RasterPage::Blank(203, 50);  // 26 bytes per row
    const Job job = RunFilter({blank, blank}, OptionStore());
    const std::string block = std::string("~DGR:PAGE.GRF,0,26,\n\n^XA\n");
    EXPECT_EQ(job.output, block + "^FX JOB NAME: Untitled^FS\n^PR2,2,\n^FO0,0\n" + kClosingLines +
                              block + "^FO0,0\n" + kClosingLines);
}

TEST(ZPLFilterTest, FirstPageSettingsFromOptions) {
    struct Case {
        const char* options;
        const char* title;  // nullptr: no Title option
        std::string setup;
    };
    const Case cases[] = {
        {"", nullptr, "^FX JOB NAME: Untitled^FS\n^PR2,2,\n"},
        {"CutInterval=3 StripLabel=True", "Label", "^FX JOB NAME: Label^FS\n^MMC,\n^PR2,2,\n"},
        {"CutInterval=0 StripLabel=True", "Label", "^FX JOB NAME: Label^FS\n^MMP,\n^PR2,2,\n"},
        {"StripLabel=False PrintSpeed=6", "Label", "^FX JOB NAME: Label^FS\n^PR6,6,\n"},
        {"", "ABCDEFGHIJKLMNOPQRSTUVWXY", "^FX JOB NAME: ABCDEFGHIJKLMNOPQRST^FS\n^PR2,2,\n"},
        {"", "a~b^c", "^FX JOB NAME: a_b_c^FS\n^PR2,2,\n"},
        // Job text can neither end the comment line nor start a command.
        {"", "one\ntwo\r^XZ", "^FX JOB NAME: one_two__XZ^FS\n^PR2,2,\n"},
    };
    RasterPage page = RasterPage::Blank(16, 2);
    page.SetPixel(3, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        OptionStore options(c.options);
        if (c.title != nullptr) {
            options.Set("Title", c.title);
        }
        const Job job = RunFilter({page, page}, options);
        const std::vector<ZPLPage> zpl = ZPLReader(job.output).ReadAll();
        ASSERT_EQ(zpl.size(), 2u);
        std::string setup;
        for (const std::string& line : zpl[0].setupLines) {
            setup += line + "\n";
        }
        EXPECT_EQ(setup, c.setup);
        EXPECT_TRUE(zpl[1].setupLines.empty());
    }
}

TEST(ZPLFilterTest, FailedOutputEndsThePage) {
    std::istringstream input;
    std::ostringstream output;
    output.setstate(std::ios::badbit);
    ZPLFilter filter(input, output, OptionStore());
    Pixmill::Bitmap page(16, 4);
    try {
        filter.PrintPage(page, Kelpwood::CUPSPageHeader());
        FAIL() << "no exception";
    } catch (const Kelpwood::IOException& e) {
        EXPECT_STREQ(e.what(), "Unable to write to output");
    }
}

TEST(ZPLFilterTest, HasNoPrinterStatus) {
    std::istringstream input;
    std::ostringstream output;
    ZPLFilter filter(input, output, OptionStore());
    int32_t status = 42;
    EXPECT_FALSE(filter.GetPrinterStatus(status));
    EXPECT_EQ(status, 0);
}

}  // namespace
