// zavtool render as an administrator runs it: files and standard streams, resolution
// words, failures and what they leave behind. Every picture is read back by libtiff, and
// tiffinfo must read it without a complaint.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_zavtool.h"
#include "support/libtiff_image.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ZavTest::ProcessResult;
using ZavTest::ReadFile;
using ZavTest::RunZavtool;
using ZavTest::TempDir;
using ZavTest::UnexpectedError;

const std::string kLabel = "{D1030,1000,0960|}\n";
// 16 x 2 raw rows FF 81 / 81 FF at 10 mm across, 5 mm down.
const std::string kGraphic = "{SG;0100,0050,0016,0002,1,\xFF\x81\x81\xFF|}\n";

std::vector<uint8_t> AsBytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The picture as libtiff sees it, checked to be the render command's kind of file: one
// 1-bit plane, uncompressed, 1 is black, 96 dots per inch, and nothing for libtiff to
// complain about.
ZavTest::LibtiffImage ReadPicture(const std::string& file)
{
    const ZavTest::LibtiffImage image = ZavTest::LibtiffRead(AsBytes(file));
    EXPECT_TRUE(image.opened);
    EXPECT_EQ(image.messages, "");
    EXPECT_EQ(image.bits, 1);
    EXPECT_EQ(image.samples, 1);
    EXPECT_EQ(image.compression, COMPRESSION_NONE);
    EXPECT_EQ(image.photometric, PHOTOMETRIC_MINISWHITE);
    EXPECT_EQ(image.resolutionUnit, RESUNIT_INCH);
    EXPECT_EQ(image.xResolution, 96);
    EXPECT_EQ(image.yResolution, 96);
    EXPECT_EQ(image.pixels.size(), static_cast<size_t>((image.width + 7) / 8) * image.height);
    return image;
}

void ExpectTiffinfoContent(const fs::path& file)
{
    ZavTest::ProcessOptions options;
    options.args = {"-d", file.string()};
    const ProcessResult r = ZavTest::RunProcess(ZAV_TIFFINFO, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Image Width: " ), std::string::npos) << r.out;
}

TEST(RenderProgramTest, CanvasSizeAtEachResolution)
{
    TempDir dir;
    const fs::path input = dir.Write("label.zolc", kLabel);
    struct Case {
        std::vector<std::string> resolution;
        uint32_t width;
        uint32_t height;
    };
    const std::vector<Case> cases = {
        {{}, 800, 824},
        {{"-r", "203"}, 800, 824},
        {{"-r", "8dpmm"}, 800, 824},
        {{"-r", "300"}, 1200, 1236},
        {{"-r", "12dpmm"}, 1200, 1236},
        {{"-r", "305dpi"}, 1200, 1236},
        {{"-r", "24dpmm"}, 2400, 2472},
        {{"-r", "609"}, 2400, 2472},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolution.empty() ? "default" : c.resolution[1]);
        const fs::path output = dir / "label.tif";
        std::vector<std::string> args = {"render", input.string(), "-o", output.string()};
        args.insert(args.end(), c.resolution.begin(), c.resolution.end());
        const ProcessResult r = RunZavtool(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
        const ZavTest::LibtiffImage image = ReadPicture(ReadFile(output));
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_EQ(image.pixels, std::vector<uint8_t>(image.pixels.size(), 0));  // white
    }
    ExpectTiffinfoContent(dir / "label.tif");
}

// The same picture from a file to a file, from standard input to standard output, and
// with the words in another order.
TEST(RenderProgramTest, StandardInputAndOutput)
{
    TempDir dir;
    const fs::path input = dir.Write("label.zolc", kLabel + kGraphic);
    const fs::path output = dir / "label.tif";
    const ProcessResult toFile = RunZavtool({"render", input.string(), "-o", output.string()});
    ASSERT_EQ(toFile.status, 0) << toFile.err;
    const std::string picture = ReadFile(output);

    const ProcessResult piped = RunZavtool({"render"}, kLabel + kGraphic);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out, picture);
    // An empty word names no file: standard input and output again.
    const ProcessResult empty = RunZavtool({"render", "-o", "", "", "-r", "8dpmm"}, kLabel + kGraphic);
    EXPECT_EQ(empty.out, picture);
    const ProcessResult reordered = RunZavtool({"render", "-r", "203dpi", "-o", (dir / "again.tif").string(), input.string()});
    EXPECT_EQ(reordered.status, 0);
    EXPECT_EQ(ReadFile(dir / "again.tif"), picture);

    // The graphic's top-left corner at (80, 40): byte column 10 of rows 40 and 41.
    const ZavTest::LibtiffImage image = ReadPicture(picture);
    ASSERT_EQ(image.width, 800u);
    std::vector<uint8_t> expected(image.pixels.size(), 0);
    const size_t rowBytes = 100;
    expected[40 * rowBytes + 10] = 0xFF;
    expected[40 * rowBytes + 11] = 0x81;
    expected[41 * rowBytes + 10] = 0x81;
    expected[41 * rowBytes + 11] = 0xFF;
    EXPECT_EQ(image.pixels, expected);
    ExpectTiffinfoContent(output);
}

TEST(RenderProgramTest, WordsAndOpeningFailures)
{
    TempDir dir;
    const std::string input = dir.Write("label.zolc", kLabel).string();
    const std::string output = (dir / "out.tif").string();
    const auto invalid = [](const std::string& word) {
        return "Invalid value for argument \"" + word + "\": Invalid resolution";
    };
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-o"}, "Expected filename after '-o'"},
        {{input, "-o"}, "Expected filename after '-o'"},
        {{"-o", output, "-o", output}, "There can be only one output filename"},
        {{"-r"}, "Expected resolution after '-r'"},
        {{"-r", "8dpmm", "-r", "8dpmm"}, "Multiple resolution arguments specified"},
        {{input, input}, "Multiple input files specified"},
        {{"-r", "250"}, invalid("250")},
        {{"-r", "8dpi"}, invalid("8dpi")},
        {{"-r", "10dpmm"}, invalid("10dpmm")},
        {{"-r", "300dots"}, invalid("300dots")},
        {{"-r", "dpi"}, invalid("dpi")},
        {{"-r", "300 dpi"}, invalid("300 dpi")},
        {{"-r", "8DPMM"}, invalid("8DPMM")},
        {{"-r", "4294967499"}, invalid("4294967499")},
        {{(dir / "missing").string()}, "Unable to read from input file"},
        {{dir.Path().string()}, "Unable to read from input file"},
        {{input, "-o", (dir / "no" / "such" / "folder.tif").string()}, "Unable to read from output file"},
        {{input, "-o", dir.Path().string()}, "Unable to read from output file"},
    };
    for (const auto& [words, message] : cases) {
        std::vector<std::string> args = {"render"};
        args.insert(args.end(), words.begin(), words.end());
        std::string trace;
        for (const std::string& word : words) {
            trace += " '" + word + "'";
        }
        SCOPED_TRACE(trace);
        const ProcessResult r = RunZavtool(args, kLabel);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, UnexpectedError(message));
    }
    EXPECT_FALSE(fs::exists(output));  // word failures come before the output is opened
}

// Every failure after the output was opened leaves it empty, whatever it held before;
// failures of the image library end the same way as the driver's own.
TEST(RenderProgramTest, FailuresLeaveAnEmptyOutputFile)
{
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{C|}\n{SG;0,0,8,1,1,\x80|}\n", "End of file reached before label size command found"},
        {"", "End of file reached before label size command found"},
        {"{D0000,0000,0000|}\n", "The label size is zero"},
        {"{D99999,9999,99999|}\n", "The label is too large to draw (719991000 bytes, at most 268435456)"},
        {kLabel + "{SG;0,0,8,1,2,\x80|}\n", "Graphics format unsupported (2)"},
        {kLabel + "{SG;0,0,16,2,1,\xFF|}\n", "Graphics data does not match format"},
        {kLabel + "{SG;0,0,8,2,3," + std::string("\x00\x03\x80\x80\x80", 5) + "|}\n", "MORVO data invalid"},
        {kLabel + "{SG;0,0,5000,2,3," + std::string("\x00\x01\x00", 3) + "|}\n",
         "Bitmap width exceeds supported width for MORVO compression"},
    };
    for (const auto& [input, message] : cases) {
        SCOPED_TRACE(message);
        const fs::path inputFile = dir.Write("bad.zolc", input);
        const fs::path output = dir.Write("out.tif", "an older picture");
        const ProcessResult r = RunZavtool({"render", "-r", "24dpmm", inputFile.string(), "-o", output.string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, UnexpectedError(message));
        ASSERT_TRUE(fs::exists(output));
        EXPECT_EQ(fs::file_size(output), 0u);
    }
}

// The output may not be the input under any name: it would be emptied before it is read.
TEST(RenderProgramTest, OutputThatIsTheInputIsRefused)
{
    TempDir dir;
    const std::string commands = kLabel + kGraphic;
    const fs::path input = dir.Write("label.zolc", commands);
    fs::create_symlink(input, dir / "symlink.zolc");
    fs::create_hard_link(input, dir / "hardlink.zolc");
    for (const fs::path& output : {input, dir / "symlink.zolc", dir / "hardlink.zolc", dir / "." / "label.zolc"}) {
        SCOPED_TRACE(output.string());
        const ProcessResult r = RunZavtool({"render", input.string(), "-o", output.string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, UnexpectedError("The output file is the input file"));
        EXPECT_EQ(ReadFile(input), commands);
    }
    // The same file given as standard input.
    ZavTest::ProcessOptions options;
    options.args = {"-c", std::string("exec \"$0\" render -o \"$1\" < \"$1\""), ZAV_ZAVTOOL, input.string()};
    const ProcessResult r = ZavTest::RunProcess("/bin/sh", options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, UnexpectedError("The output file is the input file"));
    EXPECT_EQ(ReadFile(input), commands);
}

// A write that fails (here: a full device) is a failure, never a rendered label.
TEST(RenderProgramTest, FailedWritesExitWithStatusOne)
{
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    TempDir dir;
    const fs::path input = dir.Write("label.zolc", kLabel + kGraphic);
    const ProcessResult file = RunZavtool({"render", input.string(), "-o", "/dev/full"});
    EXPECT_EQ(file.status, 1);
    EXPECT_EQ(file.err, UnexpectedError("Unable to write to output file"));

    ZavTest::ProcessOptions options;
    options.args = {"render", input.string()};
    options.argv0 = "zavtool";
    options.stdoutFile = "/dev/full";
    const ProcessResult standardOutput = ZavTest::RunProcess(ZAV_ZAVTOOL, options);
    EXPECT_EQ(standardOutput.status, 1);
    EXPECT_EQ(standardOutput.err, UnexpectedError("Unable to write to standard output"));
}

}  // namespace
