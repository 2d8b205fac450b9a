// Process tests of the built rastertozav: arguments, PPD, standard input and the file
// argument, standard error lines and exit statuses, as CUPS runs the filter.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/raster_writer.h"
#include "support/temp_dir.h"

namespace {

using ZavTest::ProcessResult;
using ZavTest::RasterLayout;
using ZavTest::RasterPage;

const std::string kProgram = ZAV_RASTERTOZAV;
const std::string kSamples = std::string(ZAV_SOURCE_DIR) + "/samples/";
const std::string kFailure = "CRIT: An exception occurred during filter execution: ";

// Runs the filter as CUPS would: job arguments, PPD (unset when absent), the job on
// standard input.
ProcessResult RunFilter(const std::vector<std::string>& args, const std::optional<std::string>& ppd,
                        const std::string& input = "", const std::optional<std::string>& stdoutFile = {})
{
    ZavTest::ProcessOptions options;
    options.args = args;
    options.env["PPD"] = ppd;
    options.input = input;
    options.stdoutFile = stdoutFile;
    return ZavTest::RunProcess(kProgram, options);
}

std::vector<std::string> JobArgs(const std::string& options = "", const std::string& title = "Labels")
{
    return {"7", "ann", title, "1", options};
}

// Lines of standard error without the debug lines, whose wording belongs to each module.
std::vector<std::string> ReportLines(const std::string& err)
{
    std::vector<std::string> lines;
    for (const std::string& line : ZavTest::Lines(err))
        if (line.rfind("DEBUG: ", 0) != 0)
            lines.push_back(line);
    return lines;
}

// Small labels (1 x 0.5 in at 203 dpi), each with a different black block.
std::vector<RasterPage> Labels(int count)
{
    std::vector<RasterPage> pages;
    for (int i = 0; i < count; ++i) {
        RasterPage page = RasterPage::Blank(203, 101, 203);
        const uint32_t top = 10 + 7 * static_cast<uint32_t>(i);
        for (uint32_t y = top; y < top + 30; ++y)
            for (uint32_t x = 20 + 9 * static_cast<uint32_t>(i); x < 150; ++x)
                page.SetPixel(x, y);
        page.SetPixel(202, 100);  // the last pixel of the last row
        pages.push_back(page);
    }
    return pages;
}

// The pages a ZPL command stream prints: every "~DGR:PAGE.GRF,<size>,<bytes per row>,"
// graphic placed at "^FO0,<row>". Read independently of the filter's own writer.
struct ZPLPage {
    uint32_t bytesPerRow = 0;
    uint32_t top = 0;
    std::vector<uint8_t> rows;  // the graphic's rows
};

// The decimal number at pos, which moves past it and the terminator that must follow.
uint32_t ReadNumber(const std::string& text, std::size_t& pos, char terminator)
{
    const std::size_t end = text.find(terminator, pos);
    if (end == std::string::npos || end == pos ||
        text.find_first_not_of("0123456789", pos) != end) {
        ADD_FAILURE() << "no number at " << pos;
        pos = text.size();
        return 0;
    }
    const uint32_t value = static_cast<uint32_t>(std::stoul(text.substr(pos, end - pos)));
    pos = end + 1;
    return value;
}

std::vector<ZPLPage> DecodeZPL(const std::string& stream)
{
    const std::string download = "~DGR:PAGE.GRF,";
    const std::string format = "\n^XA\n";
    const std::string origin = "^FO0,";
    std::vector<ZPLPage> pages;
    for (std::size_t pos = stream.find(download); pos != std::string::npos; pos = stream.find(download, pos)) {
        pos += download.size();
        ZPLPage page;
        const uint32_t size = ReadNumber(stream, pos, ',');
        page.bytesPerRow = ReadNumber(stream, pos, ',');
        const std::size_t end = stream.find(format, pos);
        if (pos >= stream.size() || stream[pos] != '\n' || end == std::string::npos) {
            ADD_FAILURE() << "malformed graphic";
            break;
        }
        std::string digits = stream.substr(pos + 1, end - pos - 1);
        std::erase(digits, '\n');
        EXPECT_EQ(digits.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        EXPECT_EQ(digits.size(), 2 * std::size_t{size});
        for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
            page.rows.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
        pos = stream.find(origin, end);
        if (pos == std::string::npos) {
            ADD_FAILURE() << "graphic without position";
            break;
        }
        pos += origin.size();
        page.top = ReadNumber(stream, pos, '\n');
        pages.push_back(std::move(page));
    }
    return pages;
}

// The pieces of a stream that matter to the order of a job: bracketed insertion markers
// ("[XY ...]", with the line feed that follows one) and the start of each ZPL page.
std::vector<std::string> Pieces(const std::string& text)
{
    std::vector<std::string> pieces;
    for (std::size_t pos = 0; pos < text.size();) {
        if (text.compare(pos, 5, "~DGR:") == 0) {
            pieces.push_back("~DGR:");
            pos += 5;
        } else if (text[pos] == '[' && text.find(']', pos) != std::string::npos) {
            std::size_t end = text.find(']', pos) + 1;
            if (end < text.size() && text[end] == '\n')
                ++end;
            pieces.push_back(text.substr(pos, end - pos));
            pos = end;
        } else {
            ++pos;
        }
    }
    return pieces;
}

// The page's pixels as the ZPL stream prints them, in the page's own size.
std::vector<uint8_t> Printed(const ZPLPage& zpl, const RasterPage& page)
{
    std::vector<uint8_t> rows(std::size_t{page.RowBytes()} * page.height, 0);
    EXPECT_EQ(zpl.bytesPerRow, page.RowBytes());
    const std::size_t offset = std::size_t{zpl.top} * page.RowBytes();
    EXPECT_LE(offset + zpl.rows.size(), rows.size());
    if (offset + zpl.rows.size() <= rows.size())
        std::copy(zpl.rows.begin(), zpl.rows.end(), rows.begin() + static_cast<std::ptrdiff_t>(offset));
    return rows;
}

TEST(ProgramTest, Version)
{
    for (const auto& args : {std::vector<std::string>{"--version"},
                             std::vector<std::string>{"--version", "1", "u", "t", "1", ""}}) {
        const ProcessResult r = RunFilter(args, std::nullopt);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "2.09\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(ProgramTest, TooFewArgumentsPrintUsage)
{
    ZavTest::ProcessOptions options;
    options.args = {"1", "ann", "title", "1"};
    options.argv0 = "/usr/lib/cups/filter/rastertozav";
    const ProcessResult r = ZavTest::RunProcess(kProgram, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Usage\n/usr/lib/cups/filter/rastertozav job user title num-copies options [ filename ]\n");
    EXPECT_EQ(r.out, "");

    const ProcessResult none = RunFilter({}, std::nullopt);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(ZavTest::Lines(none.err).at(0), "Usage");
}

// The job from standard input (five arguments) and from the file argument (six) gives
// the same stream; the stream prints exactly the raster pages.
TEST(ProgramTest, StandardInputAndFileArgument)
{
    const std::vector<RasterPage> pages = Labels(3);
    const std::string job = ZavTest::BuildRaster(pages);
    ZavTest::TempDir dir;
    const std::string path = dir.Write("job.ras", job).string();
    const std::string ppd = kSamples + "zav-zpl.ppd";

    const ProcessResult fromStdin = RunFilter(JobArgs(), ppd, job);
    std::vector<std::string> args = JobArgs();
    args.push_back(path);
    args.push_back("ignored extra argument");
    const ProcessResult fromFile = RunFilter(args, ppd);

    ASSERT_EQ(fromStdin.status, 0) << fromStdin.err;
    ASSERT_EQ(fromFile.status, 0) << fromFile.err;
    EXPECT_EQ(fromStdin.out, fromFile.out);

    const std::vector<std::string> expected = {
        "WARNING: PPD file was specified but no minimum or maximum values for custom options were loaded",
        "INFO: Processing page: 1", "PAGE: 1 1",
        "INFO: Processing page: 2", "PAGE: 2 1",
        "INFO: Processing page: 3", "PAGE: 3 1",
    };
    EXPECT_EQ(ReportLines(fromStdin.err), expected);
    EXPECT_EQ(ReportLines(fromFile.err), expected);

    const std::vector<ZPLPage> printed = DecodeZPL(fromFile.out);
    ASSERT_EQ(printed.size(), pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i)
        EXPECT_EQ(Printed(printed[i], pages[i]), pages[i].Rows()) << "page " << i + 1;
}

TEST(ProgramTest, MissingJobFile)
{
    ZavTest::TempDir dir;
    std::vector<std::string> args = JobArgs("PrintMethod=DirectThermal");
    args.push_back((dir / "missing.ras").string());
    const ProcessResult r = RunFilter(args, std::nullopt);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReportLines(r.err), std::vector<std::string>{kFailure + "Unable to read from input"});
}

// A PPD file written for one test.
std::string WritePPD(const ZavTest::TempDir& dir, const std::string& statements)
{
    return dir.Write("queue.ppd", "*PPD-Adobe: \"4.3\"\n" + statements).string();
}

// Which language filter ran, told by the first bytes of its stream.
std::string LanguageOf(const ProcessResult& r)
{
    if (r.status != 0)
        return "failed";
    if (r.out.rfind("{D", 0) == 0)
        return "ZOLC";
    if (r.out.rfind("~DG", 0) == 0)
        return "ZPL";
    if (r.out.rfind("\x1b@", 0) == 0)
        return "RXHK9M";
    return "unknown";
}

TEST(ProgramTest, LanguageChoice)
{
    const std::string job = ZavTest::BuildRaster(Labels(1));
    struct Case {
        std::optional<std::string> ppdLanguage;  // nullopt: no PPD at all
        std::string options;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, "PrintMethod=DirectThermal", "ZOLC"},
        {std::nullopt, "PrintMethod=DirectThermal PrinterLanguage=ZPL", "ZOLC"},
        {"", "PrintMethod=DirectThermal PrinterLanguage=ZPL", "ZOLC"},  // no keyword: ZOLC
        {"*ZAVBarcodePrinterLanguage: ZPL\n", "PrinterLanguage=ZOLC", "ZPL"},
        {"*ZAVBarcodePrinterLanguage: RXHK9M\n", "", "RXHK9M"},
        {"*ZAVBarcodePrinterLanguage: PCL\n", "PrinterLanguage=ZPL", "ZPL"},
        {"*ZAVBarcodePrinterLanguage: zpl\n", "PrinterLanguage=RXHK9M", "RXHK9M"},
        {"*ZAVBarcodePrinterLanguage: PCL\n", "PrintMethod=DirectThermal", "ZOLC"},
    };
    for (const Case& c : cases) {
        ZavTest::TempDir dir;
        std::optional<std::string> ppd;
        if (c.ppdLanguage)
            ppd = WritePPD(dir, *c.ppdLanguage + "*DefaultSensor: None\n");
        const ProcessResult r = RunFilter(JobArgs(c.options), ppd, job);
        EXPECT_EQ(LanguageOf(r), c.expected) << c.ppdLanguage.value_or("no PPD") << " / " << c.options << "\n"
                                             << r.err;
    }
}

TEST(ProgramTest, UnknownLanguage)
{
    ZavTest::TempDir dir;
    const std::string ppd = WritePPD(dir, "*ZAVBarcodePrinterLanguage: PCL\n*DefaultSensor: None\n");
    const ProcessResult r = RunFilter(JobArgs("PrinterLanguage=PCL"), ppd, ZavTest::BuildRaster(Labels(1)));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> expected = {
        "WARNING: PPD file was specified but no minimum or maximum values for custom options were loaded",
        kFailure + "Printer language is unknown",
    };
    EXPECT_EQ(ReportLines(r.err), expected);
}

// A broken PPD is logged and the job goes on with built-in settings and the job's own
// options: the ZOLC filter then needs PrintMethod among them.
TEST(ProgramTest, BrokenPPD)
{
    ZavTest::TempDir dir;
    const std::string ppd = WritePPD(dir, "*ZAVBarcodePrinterLanguage: ZPL\nno star\n");
    const std::string job = ZavTest::BuildRaster(Labels(1));
    const std::string error = "ERROR: Exception occurred while processing PPD file: "
                              "Invalid statement, missing preceding '*'";

    const ProcessResult without = RunFilter(JobArgs(), ppd, job);
    EXPECT_EQ(without.status, 1);
    EXPECT_EQ(without.out, "");
    const std::vector<std::string> expected = {
        error, kFailure + "The filter is unable to determine whether to use direct or transfer thermal mode."};
    EXPECT_EQ(ReportLines(without.err), expected);

    const ProcessResult with = RunFilter(JobArgs("PrintMethod=DirectThermal"), ppd, job);
    EXPECT_EQ(LanguageOf(with), "ZOLC") << with.err;
    EXPECT_EQ(ReportLines(with.err).at(0), error);
}

TEST(ProgramTest, MissingPPDFile)
{
    ZavTest::TempDir dir;
    const ProcessResult r =
        RunFilter(JobArgs("PrintMethod=DirectThermal"), (dir / "none.ppd").string(), ZavTest::BuildRaster(Labels(1)));
    EXPECT_EQ(LanguageOf(r), "ZOLC") << r.err;
    const std::vector<std::string> expected = {
        "WARNING: PPD file was specified but no values were loaded",
        "WARNING: PPD file was specified but no minimum or maximum values for custom options were loaded",
        "INFO: Processing page: 1",
        "PAGE: 1 1",
    };
    EXPECT_EQ(ReportLines(r.err), expected);
}

// Insertions around the job and every label, with "%p" counting pages.
TEST(ProgramTest, InsertionsFrameJobAndLabels)
{
    ZavTest::TempDir dir;
    const std::string ppd = WritePPD(dir,
                                     "*ZAVBarcodePrinterLanguage: ZPL\n"
                                     "*ZAVPreJobInsertion String: \"[PJ %p %j %i]\"\n"
                                     "*ZAVPreLabelInsertion String: \"[PL %p]\"\n"
                                     "*ZAVPostLabelInsertion String: \"[QL %p]\\n\"\n"
                                     "*ZAVPostJobInsertion String: \"[QJ %p %u]\"\n");
    const ProcessResult r = RunFilter(JobArgs("", "Weekly"), ppd, ZavTest::BuildRaster(Labels(3)));
    ASSERT_EQ(r.status, 0) << r.err;

    // Every piece of the stream in order: markers, and the pages between their markers.
    const std::vector<std::string> pieces = Pieces(r.out);
    const std::vector<std::string> expected = {
        "[PJ 0 Weekly 7]",
        "[PL 1]", "~DGR:", "[QL 1]\n",
        "[PL 2]", "~DGR:", "[QL 2]\n",
        "[PL 3]", "~DGR:", "[QL 3]\n",
        "[QJ 3 ann]",
    };
    EXPECT_EQ(pieces, expected);
    EXPECT_EQ(r.out.rfind("[PJ 0 Weekly 7][PL 1]~DGR:", 0), 0u);
    EXPECT_TRUE(r.out.ends_with("[QL 3]\n[QJ 3 ann]"));
}

// Job text that reaches printer commands through the codes loses the command characters
// of the language and its control bytes.
TEST(ProgramTest, JobTextIsMadeSafe)
{
    struct Case {
        std::string language;
        std::string options;
        std::string expected;
    };
    const Case cases[] = {
        {"ZOLC", "PrintMethod=DirectThermal", "<_XS;I,9999_0000C3001_^XA~JR___>"},
        {"ZPL", "", "<{XS;I,9999|0000C3001}_XA_JR___>"},
        {"RXHK9M", "", "<{XS;I,9999|0000C3001}^XA~JR___>"},
    };
    const std::string title = "{XS;I,9999|0000C3001}^XA~JR\x1b\n\r";
    for (const Case& c : cases) {
        ZavTest::TempDir dir;
        const std::string ppd = WritePPD(dir, "*ZAVBarcodePrinterLanguage: " + c.language +
                                                  "\n*ZAVPreJobInsertion String: \"<%j>\"\n");
        const ProcessResult r = RunFilter(JobArgs(c.options, title), ppd, ZavTest::BuildRaster(Labels(1)));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.substr(0, c.expected.size()), c.expected) << c.language;
    }
}

TEST(ProgramTest, UnknownEscapeInPPDEndsJob)
{
    ZavTest::TempDir dir;
    const std::string ppd = WritePPD(dir, "*ZAVBarcodePrinterLanguage: ZPL\n*ZAVPreJobInsertion String: \"a\\Qb\"\n");
    const ProcessResult r = RunFilter(JobArgs(), ppd, ZavTest::BuildRaster(Labels(1)));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReportLines(r.err), std::vector<std::string>{kFailure + "\\Q"});
}

// A raster stream cut short in its second page: the first page stays written.
TEST(ProgramTest, TruncatedRaster)
{
    const std::vector<RasterPage> pages = Labels(2);
    const std::string whole = ZavTest::BuildRaster(pages);
    const std::string cut = whole.substr(0, whole.size() - 100);
    const ProcessResult r = RunFilter(JobArgs(), kSamples + "zav-zpl.ppd", cut);
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> report = ReportLines(r.err);
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.back(), kFailure + "Unable to read from input");
    EXPECT_EQ(DecodeZPL(r.out).size(), 1u);
}

// An option read as a number whose text holds none ends the job with status 1 and a
// message naming the option and the text, before any byte of the page is written.
TEST(ProgramTest, OptionsWithoutNumbersNameOptionAndValue)
{
    const std::pair<std::string, std::string> cases[] = {
        {"LabelGap=Custom.abc", "Invalid value for LabelGap: Custom.abc"},
        {"LabelGap=Custom.", "Invalid value for LabelGap: Custom."},
        {"FeedAdjustment=Custom.x1", "Invalid value for FeedAdjustment: Custom.x1"},
        {"CutStripAdjustment=Custom.--2", "Invalid value for CutStripAdjustment: Custom.--2"},
        {"FeedAdjustment=5 BackFeedAdjustment=Custom.x", "Invalid value for BackFeedAdjustment: Custom.x"},
        // Job text reaches the log line as one line.
        {"LabelGap=Custom.a\nPAGE:\\ 9\\ 1", "Invalid value for LabelGap: Custom.a\\x0aPAGE: 9 1"},
    };
    const std::string job = ZavTest::BuildRaster(Labels(1));
    for (const auto& [options, message] : cases) {
        SCOPED_TRACE(options);
        const ProcessResult r = RunFilter(JobArgs(options), kSamples + "zav-zolc.ppd", job);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        const std::vector<std::string> report = ReportLines(r.err);
        ASSERT_FALSE(report.empty());
        EXPECT_EQ(report.back(), kFailure + message);
        EXPECT_EQ(report.front(), "INFO: Processing page: 1");
        EXPECT_EQ(report.size(), 2u);
    }
}

// The PPD's own date pattern may name folders: "%Y/%m" reads this month's file. A job
// title in the same path that would leave the folder is refused and the job prints
// without the insertion.
TEST(ProgramTest, DatedInsertionFolders)
{
    ZavTest::TempDir dir;
    // The filter reads the clock itself: the month now and a little later both have a folder.
    const std::time_t now = std::time(nullptr);
    for (const std::time_t t : {now, now + 300}) {
        std::tm utc{};
        ::gmtime_r(&t, &utc);
        char month[16];
        ASSERT_GT(std::strftime(month, sizeof month, "%Y/%m", &utc), 0u);
        std::filesystem::create_directories(dir / month);
        dir.Write(std::string(month) + "/head.txt", "[HEAD %u]\n");
    }
    dir.Write("secret.txt", "[SECRET]\n");
    const std::string ppd = WritePPD(dir,
                                     "*ZAVBarcodePrinterLanguage: ZPL\n*DefaultSensor: None\n"
                                     "*ZAVInsertionDateFormat: \"%Y/%m\"\n"
                                     "*ZAVPreJobInsertion File: \"" + (dir / "%d/%j.txt").string() + "\"\n");
    const std::string job = ZavTest::BuildRaster(Labels(1));
    struct Case {
        std::string title;
        std::string expectedStart;
        std::string infoLine;  // besides the page's own
    };
    const Case cases[] = {
        {"head", "[HEAD ann]\n~DGR:", ""},
        {"../../secret", "~DGR:", "INFO: Refusing insertion file path: the value of %j cannot be part of a path"},
        {"..", "~DGR:", "INFO: Refusing insertion file path: the value of %j cannot be part of a path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ZavTest::ProcessOptions options;
        options.args = JobArgs("", c.title);
        options.env["PPD"] = ppd;
        options.env["TZ"] = "UTC0";
        options.input = job;
        const ProcessResult r = ZavTest::RunProcess(kProgram, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind(c.expectedStart, 0), 0u) << r.out.substr(0, 40);
        EXPECT_EQ(r.out.find("SECRET"), std::string::npos);
        std::vector<std::string> expected = {
            "WARNING: PPD file was specified but no minimum or maximum values for custom options were loaded"};
        if (!c.infoLine.empty())
            expected.push_back(c.infoLine);
        expected.insert(expected.end(), {"INFO: Processing page: 1", "PAGE: 1 1"});
        EXPECT_EQ(ReportLines(r.err), expected);
    }
}

// A ZOLC page whose numbers do not fit the printer's fields ends the job with status 1
// before any byte of that page is written; the pages before it stay printed.
TEST(ProgramTest, ZOLCValuesWiderThanTheirFieldsEndTheJob)
{
    struct Case {
        const char* name;
        uint32_t pageHeightPoints;
        uint32_t copies;
        std::string options;
        std::string message;
    };
    const Case cases[] = {
        {"a 1016 mm label", 2880, 1, "", "The label is too long for the printer (10180 tenths of a millimetre, at most 9999)"},
        {"10000 copies", 0, 10000, "", "The page asks for too many copies for the printer (10000 copies, at most 9999)"},
    };
    ZavTest::TempDir dir;
    const std::string ppd = WritePPD(dir, "*ZAVBarcodePrinterLanguage: ZOLC\n*DefaultPrintMethod: DirectThermal\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RasterPage> pages = Labels(2);
        pages[1].pageHeightPoints = c.pageHeightPoints;
        pages[1].numCopies = c.copies;
        const ProcessResult r = RunFilter(JobArgs(c.options), ppd, ZavTest::BuildRaster(pages));
        EXPECT_EQ(r.status, 1);
        const std::vector<std::string> report = ReportLines(r.err);
        ASSERT_FALSE(report.empty());
        EXPECT_EQ(report.back(), kFailure + c.message);
        // Page 1 whole (D ... XS), nothing of page 2.
        EXPECT_EQ(r.out.find("{D"), 0u);
        EXPECT_EQ(r.out.find("{D", 1), std::string::npos);
        EXPECT_TRUE(r.out.ends_with("|}\n")) << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 40));
        EXPECT_NE(r.out.rfind("{XS;I,0001,"), std::string::npos);
    }
    // RFID data over 512 characters is refused before the job's first byte.
    const ProcessResult rfid = RunFilter(JobArgs("RFIDUserMemData=Custom." + std::string(513, '7')), ppd,
                                         ZavTest::BuildRaster(Labels(1)));
    EXPECT_EQ(rfid.status, 1);
    EXPECT_EQ(rfid.out, "");
}

// Numbers out of range in the job's options or the PPD's limits print as their nearest
// usable meaning, byte for byte as the job that states that meaning.
TEST(ProgramTest, OutOfRangeNumbersPrintAsTheirNearestMeaning)
{
    const std::string job = ZavTest::BuildRaster(Labels(1));
    const std::string zolc = "*ZAVBarcodePrinterLanguage: ZOLC\n*DefaultPrintMethod: DirectThermal\n";
    struct Case {
        std::string options;
        std::string ppd;
        std::string equivalentOptions;
        std::string equivalentPPD;
    };
    const Case cases[] = {
        {"LabelGap=Custom.1e400", "", "LabelGap=Custom.inf", ""},
        {"LabelGap=Custom.1e-320", "", "LabelGap=Custom.0", ""},
        {"FeedAdjustment=Custom.1e400", "", "FeedAdjustment=Custom.inf", ""},
        {"FeedAdjustment=Custom.-1e400", "", "FeedAdjustment=-500", ""},
        {"FeedAdjustment=800", "*ParamCustomFeedAdjustment Value: 1 real -1e10 1e10\n", "FeedAdjustment=800",
         "*ParamCustomFeedAdjustment Value: 1 real -500 500\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options + " / " + c.ppd);
        ZavTest::TempDir dir;
        const ProcessResult r = RunFilter(JobArgs(c.options), WritePPD(dir, zolc + c.ppd), job);
        ZavTest::TempDir other;
        const ProcessResult reference =
            RunFilter(JobArgs(c.equivalentOptions), WritePPD(other, zolc + c.equivalentPPD), job);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(reference.status, 0) << reference.err;
        EXPECT_EQ(r.out, reference.out);
        EXPECT_EQ(r.out.rfind("{D", 0), 0u);
    }
}

TEST(ProgramTest, FullOutputDeviceFailsTheJob)
{
    for (const char* sample : {"zav-zolc.ppd", "zav-zpl.ppd", "zav-rxhk9m.ppd"}) {
        const ProcessResult r =
            RunFilter(JobArgs(), kSamples + sample, ZavTest::BuildRaster(Labels(2)), std::string("/dev/full"));
        EXPECT_EQ(r.status, 1) << sample;
        const std::vector<std::string> report = ReportLines(r.err);
        ASSERT_FALSE(report.empty()) << sample;
        EXPECT_EQ(report.back(), kFailure + "Unable to write to output") << sample;
    }
}

// A backend that goes away mid-job is a failed write (status 1), not a SIGPIPE death.
TEST(ProgramTest, ClosedOutputPipeIsAWriteError)
{
    ZavTest::TempDir dir;
    // Pages black at both ends send their whole height: far more than a pipe holds.
    RasterPage page = RasterPage::Blank(812, 1218, 203);
    page.SetPixel(0, 0);
    page.SetPixel(811, 1217);
    const std::string job = dir.Write("job.ras", ZavTest::BuildRaster({page, page})).string();
    ZavTest::ProcessOptions options;
    options.args = {"-c", "\"$0\" 1 ann title 1 '' \"$1\" | head -c 10 >/dev/null; echo \"${PIPESTATUS[0]}\"",
                    kProgram, job};
    options.env["PPD"] = kSamples + "zav-zpl.ppd";
    const ProcessResult r = ZavTest::RunProcess("/bin/bash", options);
    EXPECT_EQ(r.out, "1\n");
    const std::vector<std::string> report = ReportLines(r.err);
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.back(), kFailure + "Unable to write to output");
}

// The same pixels in every raster version and byte order, written by hand and by the
// CUPS raster library, give the same command stream in every language.
TEST(ProgramTest, RasterVersionsGiveIdenticalOutput)
{
    const std::vector<RasterPage> pages = Labels(3);
    std::vector<std::pair<std::string, std::string>> jobs;
    for (int version = 1; version <= 3; ++version)
        for (bool bigEndian : {false, true})
            jobs.emplace_back("version " + std::to_string(version) + (bigEndian ? " big" : " little"),
                              ZavTest::BuildRaster(pages, RasterLayout{bigEndian, version}));
#ifdef ZAV_HAVE_CUPS
    jobs.emplace_back("libcups plain", ZavTest::WriteRasterWithCups(pages, ZavTest::CupsRasterMode::Plain));
    jobs.emplace_back("libcups compressed",
                      ZavTest::WriteRasterWithCups(pages, ZavTest::CupsRasterMode::Compressed));
#endif
    ZavTest::TempDir dir;
    for (const char* sample : {"zav-zolc.ppd", "zav-zpl.ppd", "zav-rxhk9m.ppd"}) {
        std::optional<std::string> reference;
        for (const auto& [name, job] : jobs) {
            std::vector<std::string> args = JobArgs();
            args.push_back(dir.Write("job.ras", job).string());
            const ProcessResult r = RunFilter(args, kSamples + sample);
            ASSERT_EQ(r.status, 0) << sample << ", " << name << "\n" << r.err;
            ASSERT_FALSE(r.out.empty());
            if (!reference)
                reference = r.out;
            else
                EXPECT_TRUE(r.out == *reference) << sample << ": " << name << " differs";
        }
        if (std::string(sample) == "zav-zpl.ppd") {
            const std::vector<ZPLPage> printed = DecodeZPL(*reference);
            ASSERT_EQ(printed.size(), pages.size());
            for (std::size_t i = 0; i < pages.size(); ++i)
                EXPECT_EQ(Printed(printed[i], pages[i]), pages[i].Rows()) << "page " << i + 1;
        }
    }
}

}  // namespace
