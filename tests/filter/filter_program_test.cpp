/*
 * Tests the glue of the filter program. MakeLanguageFilter maps a language number to a concrete
 * filter class, or throws InternalInconsistencyException for any other number. InstallJobCallbacks
 * wires job and page insertions and accounting lines into a filter's run. The second test runs a
 * three-page ZPL job with the callbacks installed, splits the shared output stream into
 * recognisable pieces and checks their order.
 */
#include "filter/filter_program.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/exception.h"
#include "common/logger.h"
#include "filter/rxhk9m_filter.h"
#include "filter/zolc_filter.h"
#include "filter/zpl_filter.h"
#include "support/raster_writer.h"

namespace Kelpwood {
namespace {

// Three 64x8 labels at 203 dpi, each with one pixel set at (3,2), (4,3) and (5,4), so no two pages
// are alike.
std::string ThreeLabels()
{
    std::vector<ZavTest::RasterPage> pages;
    for (uint32_t i = 0; i < 3; ++i) {
        ZavTest::RasterPage page = ZavTest::RasterPage::Blank(64, 8, 203);
        page.SetPixel(3 + i, 2 + i);
        pages.push_back(page);
    }
    return ZavTest::BuildRaster(pages);
}

TEST(FilterProgramTest, LanguageFilterByNumber)
{
    std::istringstream input;
    std::ostringstream output;
    OptionStore options;
    options.Set("PrintMethod", "DirectThermal");
    // Only the type of the returned filter is checked, through a dynamic_cast on the pointer; the
    // same empty streams and options serve all three calls.
    EXPECT_NE(dynamic_cast<ZPLFilter*>(MakeLanguageFilter(kZPLLanguage, input, output, options).get()), nullptr);
    EXPECT_NE(dynamic_cast<RXHK9MFilter*>(MakeLanguageFilter(kRXHK9MLanguage, input, output, options).get()), nullptr);
    EXPECT_NE(dynamic_cast<ZOLCFilter*>(MakeLanguageFilter(kZOLCLanguage, input, output, options).get()), nullptr);
    // These three numbers are expected to match none of the language constants, and each must fail
    // with the same message.
    for (int32_t language : {0, 4, -1}) {
        try {
            MakeLanguageFilter(language, input, output, options);
            ADD_FAILURE() << "no exception for " << language;
        } catch (const InternalInconsistencyException& e) {
            EXPECT_STREQ(e.what(), "Printer language is unknown");
        }
    }
}

// With the command stream and the accounting on one stream, each page's accounting line
// follows that page's commands and its Post/Label insertion; every callback refreshes
// the time codes first.
TEST(FilterProgramTest, CallbacksFrameEveryPage)
{
    JobSettings settings;
    settings.timePattern = "T";
    settings.datePattern = "D";
    settings.insertions["Pre"]["Job"] = Insertion(InsertionType::Text, "[job %p %t%d]");
    settings.insertions["Pre"]["Label"] = Insertion(InsertionType::Text, "[label %p]");
    settings.insertions["Post"]["Label"] = Insertion(InsertionType::Text, "[end %p %t]");
    settings.insertions["Post"]["Job"] = Insertion(InsertionType::Text, "[end of job %p %d]");
    // %% becomes % and %p becomes 0 before the job starts. The expected pieces show %p following
    // the page count (0 at job start, then 1 to 3), with %t and %d replaced by the patterns T and
    // D.
    CodeTable codes = {{"%%", "%"}, {"%p", "0"}};

    std::istringstream input(ThreeLabels());
    std::ostringstream stream;
    std::ostringstream log;
    // Logger output is captured so the "Processing page" line can be searched. It is restored
    // before the ASSERT so that an early return cannot leave the logger pointing at this local
    // stream.
    Logger::SetStream(&log);
    auto filter = MakeLanguageFilter(kZPLLanguage, input, stream, OptionStore());
    InstallJobCallbacks(*filter, codes, settings, stream);
    filter->Run();
    Logger::SetStream(&std::cerr);
    ASSERT_FALSE(filter->HasFailed());

    // The stream's pieces in order: bracketed insertions, page starts, accounting lines.
    std::vector<std::string> pieces;
    const std::string text = stream.str();
    // A '[' piece runs to the next ']', "~DGR:" marks each page's graphic command, and a "PAGE: "
    // line runs to its newline; any other byte is skipped one at a time.
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = pos;
        if (text[pos] == '[')
            end = text.find(']', pos) + 1;
        else if (text.compare(pos, 5, "~DGR:") == 0)
            end = pos + 5;
        else if (text.compare(pos, 6, "PAGE: ") == 0)
            end = text.find('\n', pos) + 1;
        if (end > pos) {
            pieces.push_back(text.substr(pos, end - pos));
            pos = end;
        } else {
            ++pos;
        }
    }
    // Each page yields its Pre/Label insertion, its graphic command, its Post/Label insertion and
    // then its accounting line, framed by the job's Pre and Post insertions. T in every Post/Label
    // and D at the job end show that the time codes are refreshed.
    const std::vector<std::string> expected = {
        "[job 0 TD]",
        "[label 1]", "~DGR:", "[end 1 T]", "PAGE: 1 1\n",
        "[label 2]", "~DGR:", "[end 2 T]", "PAGE: 2 1\n",
        "[label 3]", "~DGR:", "[end 3 T]", "PAGE: 3 1\n",
        "[end of job 3 D]",
    };
    EXPECT_EQ(pieces, expected);
    EXPECT_NE(log.str().find("Processing page: 3\n"), std::string::npos);
}

}  // namespace
}  // namespace Kelpwood
