// The built zav as CUPS runs it, with the fake libusb-0.1 preloaded: discovery lines, the
// job's bytes on the printer, the closing log lines and the exit statuses.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_bus.h"
#include "support/process.h"

namespace {

using ZavTest::FakeBus;
using ZavTest::ProcessResult;

class BackendProgramTest : public ::testing::Test {
protected:
    ProcessResult Run(const std::vector<std::string>& args, const std::string& input = "",
                      std::optional<std::string> deviceURI = std::nullopt)
    {
        ZavTest::ProcessOptions options;
        bus.Preload(options);
        options.args = args;
        options.input = input;
        options.env["DEVICE_URI"] = deviceURI;
        return ZavTest::RunProcess(ZAV_ZAV, options);
    }
    ProcessResult Job(const std::string& uri, const std::string& input, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"42", "root", "title", "1", ""};
        args.insert(args.end(), extra.begin(), extra.end());
        return Run(args, input, uri);
    }

    // Lines of standard error other than the layer's debug lines.
    static std::vector<std::string> Reports(const ProcessResult& r)
    {
        std::vector<std::string> lines;
        for (const std::string& line : ZavTest::Lines(r.err))
            if (line.rfind("DEBUG: ", 0) != 0)
                lines.push_back(line);
        return lines;
    }

    FakeBus bus;
    ZavTest::TempDir dir;
};

const char* const kFirst = "zav://144397762564194304/?p=513";

// The code points of a text, read by the C library's iconv; none when it is not
// well-formed UTF-8.
std::optional<std::u32string> CodePoints(const std::string& text)
{
    iconv_t converter = ::iconv_open("UTF-32LE", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string in = text;
    std::string out(text.size() * 4, '\0');
    char* inAt = in.data();
    char* outAt = out.data();
    size_t inLeft = in.size(), outLeft = out.size();
    const size_t done = ::iconv(converter, &inAt, &inLeft, &outAt, &outLeft);
    ::iconv_close(converter);
    if (done == static_cast<size_t>(-1) || inLeft != 0)
        return std::nullopt;
    std::u32string points;
    for (size_t i = 0; i + 4 <= out.size() - outLeft; i += 4)
        points += static_cast<char32_t>(static_cast<unsigned char>(out[i]) | static_cast<unsigned char>(out[i + 1]) << 8 |
                                        static_cast<unsigned char>(out[i + 2]) << 16 |
                                        static_cast<unsigned char>(out[i + 3]) << 24);
    return points;
}

// The three quoted texts of a discovery line after "direct <uri> ", unescaped; none when
// the line does not have exactly that form (quotes balanced, a backslash pair for each
// quote and backslash inside, a newline at the end and nowhere else).
std::optional<std::vector<std::string>> QuotedTexts(const std::string& line, const std::string& uri)
{
    const std::string head = "direct " + uri + " ";
    if (line.rfind(head, 0) != 0 || line.empty() || line.back() != '\n' ||
        std::count(line.begin(), line.end(), '\n') != 1)
        return std::nullopt;
    std::vector<std::string> texts;
    size_t at = head.size();
    for (int field = 0; field < 3; ++field) {
        if (field > 0 && line[at++] != ' ')
            return std::nullopt;
        if (line[at++] != '"')
            return std::nullopt;
        std::string text;
        while (at < line.size() && line[at] != '"') {
            if (line[at] == '\\') {
                if (++at == line.size() || (line[at] != '"' && line[at] != '\\'))
                    return std::nullopt;
            }
            text += line[at++];
        }
        if (at++ == line.size())
            return std::nullopt;
        texts.push_back(text);
    }
    return at == line.size() - 1 ? std::optional(texts) : std::nullopt;
}

TEST_F(BackendProgramTest, DiscoveryLines)
{
    bus.Describe("bus\ndevice 0x1d6b 2\n" + FakeBus::Printer(513, "MFG:KORVANE;MDL:Label Printer ZOLC;CMD:ZOLC;") +
                 "bus\n" + FakeBus::Printer(523, "MFG:KORVANE;MDL:Say \"Hi\" \\o/;") +
                 // A line feed, a tab and DEL inside the device's texts.
                 FakeBus::Printer(514, "", "  id-hex 00134d444c3a410a4209437f3b4d46473a4b3b\n"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"1", "2", "3"}}) {
        const ProcessResult r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ZavTest::Lines(r.out),
                  (std::vector<std::string>{
                      "direct zav://144398862075822080/?p=513 \"KORVANE Label Printer ZOLC\" \"KORVANE Label Printer "
                      "ZOLC\" \"MFG:KORVANE;MDL:Label Printer ZOLC;CMD:ZOLC;\"",
                      "direct zav://144681436564160512/?p=523 \"KORVANE Say \\\"Hi\\\" \\\\o/\" \"KORVANE Say "
                      "\\\"Hi\\\" \\\\o/\" \"MFG:KORVANE;MDL:Say \\\"Hi\\\" \\\\o/;\"",
                      "direct zav://144682536075788288/?p=514 \"KORVANE A B C \" \"KORVANE A B C \" \"MDL:A B C ;MFG:K;\"",
                  }));
    }
}

TEST_F(BackendProgramTest, DiscoveryWithoutPrinters)
{
    for (const std::string& statements : {std::string("bus\ndevice 0x1d6b 2\n"), std::string("no-busses\n")}) {
        bus.Describe(statements);
        const ProcessResult r = Run({});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// A device list that cannot be written is a failed discovery.
TEST_F(BackendProgramTest, DiscoveryOutputFails)
{
    bus.Describe("bus\n" + FakeBus::Printer(513, "MFG:KORVANE;MDL:A;"));
    ZavTest::ProcessOptions options;
    bus.Preload(options);
    options.stdoutFile = "/dev/full";
    const ProcessResult r = ZavTest::RunProcess(ZAV_ZAV, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Reports(r), std::vector<std::string>{"CRIT: Unable to perform device discovery: writing the device list "
                                                   "failed"});
}

TEST_F(BackendProgramTest, JobArrivesByteForByte)
{
    bus.Describe("bus\n" + FakeBus::Printer(513, "MFG:KORVANE;MDL:A;"));
    std::string job;
    for (int i = 0; i < 10000; ++i)
        job.push_back(static_cast<char>(i % 251));
    const ProcessResult r = Job(kFirst, job);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(bus.Captured() == job);
    EXPECT_EQ(Reports(r), std::vector<std::string>{"INFO: All 10000 bytes written successfully"});
    EXPECT_NE(r.err.find("DEBUG: Write endpoint is: 1\n"), std::string::npos);
    EXPECT_EQ(bus.Calls()[2], "set-configuration 1 1");
    EXPECT_EQ(bus.Calls()[3], "claim 1 0");
}

TEST_F(BackendProgramTest, JobFromTheFileArgument)
{
    bus.Describe("bus\n" + FakeBus::Printer(513, "MFG:KORVANE;MDL:A;"));
    const std::string job = "^XA^FDfrom a file^FS^XZ\n";
    const ProcessResult r = Job("zav://0/?p=513", "not this", {dir.Write("job", job).string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bus.Captured(), job);
}

TEST_F(BackendProgramTest, EmptyJob)
{
    bus.Describe("bus\n" + FakeBus::Printer(513, "MFG:KORVANE;MDL:A;"));
    const ProcessResult r = Job(kFirst, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Reports(r), std::vector<std::string>{"INFO: All 0 bytes written successfully"});
}

// Every way a job can fail to reach the printer keeps it in CUPS: exit 1, never 0.
TEST_F(BackendProgramTest, UndeliveredJobs)
{
    const std::string notAll = " bytes were written from the input, however, not all bytes could be written";
    struct Case {
        const char* name;
        std::string printer;
        std::string uri;
        std::vector<std::string> file;  // the sixth argument, if any
        std::string stdinRedirect;      // a shell redirection of standard input, if any
        size_t written;                 // bytes of the job the printer got
        std::vector<std::string> reports;
    };
    const std::string missing = (dir / "missing").string();
    const std::string folder = (dir / "folder").string();
    std::filesystem::create_directory(folder);
    const std::vector<Case> cases = {
        {"no printer at the path", "", "zav://144398862075822080/?p=513", {}, "", 0,
         {"ERROR: No printer is attached at zav://144398862075822080/?p=513", "ERROR: 0" + notAll}},
        // The printer at the URI's port is another model: the job is not for it.
        {"another product id at the path", "", "zav://144397762564194304/?p=514", {}, "", 0,
         {"ERROR: No printer is attached at zav://144397762564194304/?p=514", "ERROR: 0" + notAll}},
        {"no printer with the product id at any port", "", "zav://0/?p=999", {}, "", 0,
         {"ERROR: No printer is attached at zav://0/?p=999", "ERROR: 0" + notAll}},
        {"open refused", "  fail open\n", kFirst, {}, "", 0,
         {"ERROR: Unable to query device: fake libusb: open refused",
          "ERROR: Unable to query device: fake libusb: open refused",
          "CRIT: Unable to open USB device: fake libusb: open refused", "ERROR: 0" + notAll}},
        {"claim refused", "  fail claim\n", kFirst, {}, "", 0,
         {"CRIT: Unable to claim USB device interface: fake libusb: claim refused", "ERROR: 0" + notAll}},
        {"write fails part way", "  write-fails-after 6000\n", kFirst, {}, "", 6000,
         {"CRIT: Unable to write data to USB device: fake libusb: bulk write refused", "ERROR: 6000" + notAll}},
        {"last chunk fails", "  write-fails-after 8192\n", kFirst, {}, "", 8192,
         {"CRIT: Unable to write data to USB device: fake libusb: bulk write refused", "ERROR: 8192" + notAll}},
        {"printer takes nothing", "  write-max 0\n", kFirst, {}, "", 0,
         {"CRIT: Unable to write data to USB device: USB write timed out", "ERROR: 0" + notAll}},
        {"write times out", "  fail write-timeout\n", kFirst, {}, "", 0,
         {"CRIT: Unable to write data to USB device: USB write timed out", "ERROR: 0" + notAll}},
        {"job file missing", "", kFirst, {missing}, "", 0,
         {"ERROR: Unable to open the print file " + missing + ": No such file or directory", "ERROR: 0" + notAll}},
        {"job file is a folder", "", kFirst, {folder}, "", 0,
         {"ERROR: Unable to read the print job: Is a directory", "ERROR: 0" + notAll}},
        {"standard input is a folder", "", kFirst, {}, "< " + folder, 0,
         {"ERROR: Unable to read the print job: Is a directory", "ERROR: 0" + notAll}},
        {"standard input closed", "", kFirst, {}, "<&-", 0,
         {"ERROR: Unable to read the print job: Bad file descriptor", "ERROR: 0" + notAll}},
    };
    const std::string job(9000, 'z');
    for (const Case& c : cases) {
        bus.Describe("bus\n" + FakeBus::Printer(513, "MFG:KORVANE;MDL:A;", c.printer));
        std::filesystem::remove(bus.File().parent_path() / "capture.bin");
        ProcessResult r;
        if (c.stdinRedirect.empty()) {
            r = Job(c.uri, job, c.file);
        } else {
            // The shell hands zav the redirected standard input.
            ZavTest::ProcessOptions options;
            bus.Preload(options);
            options.args = {"-c", "exec \"$0\" \"$@\" " + c.stdinRedirect, ZAV_ZAV, "42", "root", "title", "1", ""};
            options.env["DEVICE_URI"] = c.uri;
            r = ZavTest::RunProcess("/bin/sh", options);
        }
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.err;
        EXPECT_EQ(Reports(r), c.reports) << c.name;
        EXPECT_TRUE(bus.Captured() == job.substr(0, c.written)) << c.name;
    }
}

// A URI that names no printer is unusable (exit 4, CUPS stops the queue): the job is
// not read and nothing reaches the printer at bus 1, device 1 with product id 513, which
// every host below would once have named.
TEST_F(BackendProgramTest, UnusableDeviceURIs)
{
    bus.Describe("bus\n" + FakeBus::Printer(513, "MFG:KORVANE;MDL:A;"));
    struct Case {
        std::optional<std::string> uri;
        std::vector<std::string> reports;
    };
    const std::string crit = "CRIT: An error occurred while connecting to or sending data to the printer: ";
    const std::string unusable = "CRIT: Unable to determine the device URI";
    const auto badHost = [&](const std::string& host) {
        return std::vector<std::string>{crit + "Unusable device URI zav://" + host + "/?p=513: the host \"" + host +
                                        "\" is not a decimal number of at most 64 bits"};
    };
    const std::vector<Case> cases = {
        {std::nullopt, {unusable}},
        {"no colon", {"Unable to get device URI: Invalid URI: no colon", unusable}},
        {"zav://1/%zz", {"Unable to get device URI: Invalid or incomplete escape sequence in URI zav://1/%zz", unusable}},
        {"zav://h:notaport/", {"Unable to get device URI: Invalid port number in URI zav://h:notaport/", unusable}},
        {"zav://h:/", {"Unable to get device URI: Invalid port number in URI zav://h:/", unusable}},
        {"zav://144397762564194304abc/?p=513", badHost("144397762564194304abc")},
        {"zav://+144397762564194304/?p=513", badHost("+144397762564194304")},
        {"zav://-18302346311145357312/?p=513", badHost("-18302346311145357312")},
        {"zav://99999999999999999999999/?p=513", badHost("99999999999999999999999")},
        {"zav://abc/?p=513", badHost("abc")},
        // Named as DEVICE_URI gives it, not as the codec writes it back.
        {"zav:///?p=513", {crit + "Unusable device URI zav:///?p=513: the host \"\" is not a decimal number of at most 64 bits"}},
        {"zav:", {crit + "Unusable device URI zav:: the host \"\" is not a decimal number of at most 64 bits"}},
        {"zav://144397762564194304?p=513",
         {crit + "Unusable device URI zav://144397762564194304?p=513: the host \"144397762564194304?p=513\" is not a "
                 "decimal number of at most 64 bits"}},
        {"zav://144397762564194304/?p=513x",
         {crit + "Unusable device URI zav://144397762564194304/?p=513x: the product id \"513x\" is not a decimal "
                 "number of at most 65535"}},
        {"zav://144397762564194304/?p=51%003",
         {crit + "Unusable device URI zav://144397762564194304/?p=51%003: the product id \"51\\x003\" is not a "
                 "decimal number of at most 65535"}},
        {"zav://144397762564194304/?p=513&p=513",
         {crit + "Unusable device URI zav://144397762564194304/?p=513&p=513: more than one product id (p=)"}},
        {"zav://144397762564194304/?p=",
         {crit + "Unusable device URI zav://144397762564194304/?p=: the product id \"\" is not a decimal number of "
                 "at most 65535"}},
    };
    for (const Case& c : cases) {
        // Four arguments after the program name are job mode already.
        const ProcessResult result = c.uri ? Job(*c.uri, "job") : Run({"1", "2", "3", "4"}, "job", std::nullopt);
        EXPECT_EQ(result.status, 4) << result.err;
        EXPECT_EQ(Reports(result), c.reports) << c.uri.value_or("(unset)");
    }
    EXPECT_EQ(bus.Captured(), "");
    EXPECT_TRUE(bus.Calls().empty());
}

// cups-deviced reads at most 2047 bytes of a line and takes the texts as UTF-8: a device
// whose texts are long or hold control bytes and invalid UTF-8 still gives one line it
// can read, with texts that fit kept whole and the URI never cut.
TEST_F(BackendProgramTest, DiscoveryLinesFitCUPS)
{
    // 15 bytes: a quote and a backslash to escape, two- and three-byte characters, a C1
    // control (U+0085, as a terminal reads it: a line break) and a byte that is no UTF-8.
    // As printable text: 13 bytes, the control a blank and the stray byte dropped.
    const std::string unit = "Ab\"c\\d \xc3\xa9\xe2\x82\xac\xc2\x85\xff";
    const std::string printableUnit = "Ab\"c\\d \xc3\xa9\xe2\x82\xac ";
    std::string model, printableModel;
    for (int i = 0; i < 66; ++i) {
        model += unit;
        printableModel += printableUnit;
    }
    const std::string longID = "MFG:KORVANE;MDL:" + model + ";CMD:ZOLC;";
    // A short model with an ID that doubles when quoted, ending in an escape and a CSI.
    const std::string quotesID = "MFG:KORVANE;MDL:LP 2;X:" + std::string(990, '"') + "\x1b\xc2\x9b";
    const std::string normalID = "MFG:KORVANE;MDL:Label Printer ZOLC;CMD:ZOLC;";
    ASSERT_LE(longID.size(), 1022u);  // what a device ID answer can hold
    ASSERT_LE(quotesID.size(), 1022u);
    bus.Describe("bus\n" + FakeBus::Printer(513, longID) + FakeBus::Printer(514, quotesID) +
                 FakeBus::Printer(515, normalID));
    const ProcessResult r = Run({});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    for (size_t at = 0; at < r.out.size();) {
        const size_t end = r.out.find('\n', at);
        lines.push_back(r.out.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at));
        at = end == std::string::npos ? r.out.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), 3u) << r.out;
    const std::vector<std::string> uris = {"zav://144397762564194304/?p=513", "zav://144398862075822080/?p=514",
                                           "zav://144399961587449856/?p=515"};
    std::vector<std::vector<std::string>> texts;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        EXPECT_LE(line.size(), 2047u) << i;
        const std::optional<std::u32string> points = CodePoints(line);
        ASSERT_TRUE(points) << "not UTF-8: line " << i;
        for (const char32_t c : *points)
            EXPECT_TRUE(c == U'\n' || !(c < 0x20 || (c >= 0x7F && c <= 0x9F))) << "control " << unsigned(c) << " in line " << i;
        const auto quoted = QuotedTexts(line, uris[i]);
        ASSERT_TRUE(quoted) << line;
        texts.push_back(*quoted);
    }
    // The long model is cut in make-and-model and info alike, as is the ID; together they
    // use the room there is (a cut falls before a character of up to 3 bytes or a pair).
    const std::string longModel = "KORVANE " + printableModel;
    EXPECT_GE(lines[0].size(), 2047u - 3 * 3);
    EXPECT_EQ(texts[0][0], texts[0][1]);
    EXPECT_LT(texts[0][0].size(), longModel.size());
    EXPECT_EQ(longModel.substr(0, texts[0][0].size()), texts[0][0]);
    const std::string printableID = "MFG:KORVANE;MDL:" + printableModel + ";CMD:ZOLC;";
    EXPECT_LT(texts[0][2].size(), printableID.size());
    EXPECT_EQ(printableID.substr(0, texts[0][2].size()), texts[0][2]);
    EXPECT_GT(texts[0][2].size(), 500u);  // cut to a share like the others, not to nothing
    // Short texts keep everything; the long ID takes the rest of the line.
    EXPECT_EQ(texts[1][0], "KORVANE LP 2");
    EXPECT_EQ(texts[1][1], "KORVANE LP 2");
    EXPECT_GE(lines[1].size(), 2047u - 1);
    EXPECT_EQ(texts[1][2].rfind("MFG:KORVANE;MDL:LP 2;X:\"\"", 0), 0u);
    EXPECT_EQ(texts[1][2].find_first_not_of('"', 23), std::string::npos);
    // A printer with ordinary texts: the line as it always was.
    EXPECT_EQ(lines[2], "direct zav://144399961587449856/?p=515 \"KORVANE Label Printer ZOLC\" \"KORVANE Label Printer "
                        "ZOLC\" \"MFG:KORVANE;MDL:Label Printer ZOLC;CMD:ZOLC;\"\n");
}

// A URI without p= sets no product condition: host 0 prints to the first accepted
// printer, another host to the printer at that place, whatever its model.
TEST_F(BackendProgramTest, URIsWithoutProductId)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Device 1 is a hub; the printers are devices 2 and 3.
        {"zav://0/", "open 2"},
        {"zav://0", "open 2"},
        {"zav://144398862075822080/", "open 2"},
        {"zav://144399961587449856/", "open 3"},
        {"zav://144399961587449856/?x=1", "open 3"},
    };
    for (const auto& [uri, opened] : cases) {
        bus.Describe("bus\ndevice 0x1d6b 2\n" + FakeBus::Printer(513, "MFG:KORVANE;MDL:A;") +
                     FakeBus::Printer(514, "MFG:KORVANE;MDL:B;"));
        std::filesystem::remove(bus.File().parent_path() / "calls.txt");
        std::filesystem::remove(bus.File().parent_path() / "capture.bin");
        const ProcessResult r = Job(uri, "job");
        EXPECT_EQ(r.status, 0) << uri << "\n" << r.err;
        EXPECT_EQ(Reports(r), std::vector<std::string>{"INFO: All 3 bytes written successfully"}) << uri;
        ASSERT_FALSE(bus.Calls().empty()) << uri;
        EXPECT_EQ(bus.Calls().front(), opened) << uri;
        EXPECT_EQ(bus.Captured(), "job") << uri;
    }
}

// CUPS hands the backend the job file when no filter ran and leaves the copies to it: the
// file goes to the printer `copies` times in one claim; standard input (a filter's output,
// copies made) once. A copies word that is not a whole number of at least 1 means 1.
TEST_F(BackendProgramTest, CopiesOfAJobFile)
{
    struct Case {
        std::string copies;
        bool fromFile;
        std::string printer;  // more statements for the printer
        size_t sent;          // how many copies' bytes the printer gets
        int status;
    };
    const std::vector<Case> cases = {
        {"3", true, "", 3, 0},
        {"1", true, "", 1, 0},
        {"003", true, "", 3, 0},
        {"0", true, "", 1, 0},
        {"-2", true, "", 1, 0},
        {"+2", true, "", 1, 0},
        {"abc", true, "", 1, 0},
        {"2x", true, "", 1, 0},
        {"", true, "", 1, 0},
        {"2147483647x", true, "", 1, 0},
        {"99999999999999999999", true, "", 1, 0},
        {"4294967298", true, "", 1, 0},  // 2 in 32 bits
        {"3", false, "", 1, 0},
        // A failed write ends the job part way through the second copy: nothing more is sent.
        {"3", true, "  write-fails-after 7000\n", 0, 1},
    };
    // 5000 bytes: each copy ends in a chunk of its own, and the next starts a new one.
    std::string job;
    for (int i = 0; i < 5000; ++i)
        job.push_back(static_cast<char>(i % 249));
    const std::string file = dir.Write("job", job).string();
    for (const Case& c : cases) {
        bus.Describe("bus\n" + FakeBus::Printer(513, "MFG:KORVANE;MDL:A;", c.printer));
        std::filesystem::remove(bus.File().parent_path() / "calls.txt");
        std::filesystem::remove(bus.File().parent_path() / "capture.bin");
        std::vector<std::string> args = {"42", "root", "title", c.copies, ""};
        if (c.fromFile)
            args.push_back(file);
        const ProcessResult r = Run(args, c.fromFile ? "not this" : job, kFirst);
        const std::string name = "copies \"" + c.copies + "\"" + (c.fromFile ? " of a file" : " from standard input");
        EXPECT_EQ(r.status, c.status) << name << "\n" << r.err;
        std::string expected;
        for (size_t i = 0; i < c.sent; ++i)
            expected += job;
        const auto calls = bus.Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "claim 1 0"), 1) << name;
        if (c.status != 0) {
            EXPECT_TRUE(bus.Captured() == job + job.substr(0, 2000)) << name;
            EXPECT_EQ(Reports(r).back(),
                      "ERROR: 7000 bytes were written from the input, however, not all bytes could be written");
            continue;
        }
        EXPECT_TRUE(bus.Captured() == expected) << name << ": " << bus.Captured().size() << " bytes";
        EXPECT_EQ(Reports(r), std::vector<std::string>{"INFO: All " + std::to_string(expected.size()) +
                                                       " bytes written successfully"})
            << name;
    }
}

// A job file that cannot seek (a pipe, a FIFO) cannot be read again for a second copy.
// Asked for more, zav refuses it before the printer is looked up: exit 1 and nothing
// sent, never fewer copies reported as done, a wait for a writer that never comes, or
// another writer's bytes as copies. Asked for one copy, it sends the job once.
TEST_F(BackendProgramTest, CopiesOfAJobFileThatCannotSeek)
{
    struct Case {
        std::string copies;
        bool fifo;  // a FIFO a background writer fills, else the job on standard input as /dev/stdin
        bool refused;
    };
    const std::vector<Case> cases = {
        {"3", false, true},
        {"1", false, false},
        {"0", false, false},  // counts as 1
        {"2", true, true},
        {"1", true, false},
    };
    // The shell hands zav the job as CUPS would name a file, with a writer in the
    // background for a FIFO (each case a FIFO of its own, so no writer reaches another).
    const std::string zav = "exec \"$0\" 42 root title \"$1\" '' \"$2\"";
    const std::string writer = "printf %s \"$3\" 2>/dev/null >\"$2\" & ";
    const std::string job = "^XA^FDonce^FS^XZ\n";
    for (const Case& c : cases) {
        // A line feed in the name: the error line shows it escaped.
        const std::string fifo = (dir / ("job\nfifo" + c.copies)).string();
        ASSERT_TRUE(!c.fifo || ::mkfifo(fifo.c_str(), 0600) == 0);
        const std::string file = c.fifo ? fifo : "/dev/stdin";
        const std::string name = c.copies + " copies of " + file;
        bus.Describe("bus\n" + FakeBus::Printer(513, "MFG:KORVANE;MDL:A;"));
        std::filesystem::remove(bus.File().parent_path() / "calls.txt");
        std::filesystem::remove(bus.File().parent_path() / "capture.bin");
        ZavTest::ProcessOptions options;
        bus.Preload(options);
        options.env["DEVICE_URI"] = kFirst;
        options.args = {"-c", (c.fifo ? writer : "") + zav, ZAV_ZAV, c.copies, file, job};
        options.input = c.fifo ? "" : job;
        options.timeoutSeconds = 30;
        const ProcessResult r = ZavTest::RunProcess("/bin/sh", options);
        if (!c.refused) {
            EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
            EXPECT_EQ(bus.Captured(), job) << name;
            EXPECT_EQ(Reports(r), std::vector<std::string>{"INFO: All " + std::to_string(job.size()) +
                                                           " bytes written successfully"})
                << name;
            continue;
        }
        const std::string shown = c.fifo ? (dir.Path() / ("job\\x0afifo" + c.copies)).string() : file;
        EXPECT_EQ(r.status, 1) << name << "\n" << r.err;
        EXPECT_EQ(Reports(r), (std::vector<std::string>{
                                  "ERROR: Unable to send " + c.copies + " copies of the print file " + shown +
                                      ": it cannot be read again from its start (" + std::strerror(ESPIPE) + ")",
                                  "ERROR: 0 bytes were written from the input, however, not all bytes could be written"}))
            << name;
        EXPECT_EQ(bus.Calls(), std::vector<std::string>{}) << name;  // not opened, claimed or written to
        EXPECT_EQ(bus.Captured(), "") << name;
    }
}

// Copies of an empty job file write nothing, yet each copy's debug line reaches standard
// error when the copy ends: the backend holds no more than one copy's lines, so its peak
// memory does not grow with the copies asked (the 200000 lines held to the end would take
// 4.5 MiB).
TEST_F(BackendProgramTest, ManyCopiesOfAnEmptyFile)
{
    bus.Describe("bus\n" + FakeBus::Printer(513, "MFG:KORVANE;MDL:A;"));
    const std::string file = dir.Write("empty", "").string();
    const ProcessResult one = Run({"42", "root", "title", "1", "", file}, "", kFirst);
    ASSERT_EQ(one.status, 0) << one.err;
    const int copies = 200000;
    const ProcessResult many = Run({"42", "root", "title", std::to_string(copies), "", file}, "", kFirst);
    EXPECT_EQ(many.status, 0);
    EXPECT_EQ(Reports(many), std::vector<std::string>{"INFO: All 0 bytes written successfully"});
    const std::vector<std::string> lines = ZavTest::Lines(many.err);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "DEBUG: Read 0 bytes..."), copies);
    EXPECT_LT(many.peakResidentKiB, one.peakResidentKiB + 2048);
}

// A printer that pauses (out of labels, a label waiting to be taken) is waited for: the
// job's writes have no time-out (0), the device ID request keeps its 10 s.
TEST_F(BackendProgramTest, APausedPrinterIsWaitedFor)
{
    bus.Describe("bus\n" + FakeBus::Printer(513, "MFG:KORVANE;MDL:A;", "  write-stall 200\n"));
    const std::string job(6000, 'w');
    ProcessResult r = Job(kFirst, job);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bus.Captured(), job);
    const auto calls = bus.Calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 4, calls.end() - 2),
              (std::vector<std::string>{"bulk-write 1 1 4096 0", "bulk-write 1 1 1904 0"}));
    r = Run({});
    EXPECT_EQ(bus.Calls().back(), "close 1");
    EXPECT_NE(std::find(bus.Calls().begin(), bus.Calls().end(), "control 1 0xa1 0 0 0 1024 10000"), bus.Calls().end());
}

// CUPS cancels a job with SIGTERM: a write that waits for the printer ends at once, and
// the backend ends by the signal, reporting no success.
TEST_F(BackendProgramTest, CancelEndsAWaitingWrite)
{
    bus.Describe("bus\n" + FakeBus::Printer(513, "MFG:KORVANE;MDL:A;", "  write-block\n"));
    const std::string calls = (bus.File().parent_path() / "calls.txt").string();
    ZavTest::ProcessOptions options;
    bus.Preload(options);
    options.env["DEVICE_URI"] = kFirst;
    options.timeoutSeconds = 60;
    // The shell starts zav, waits (at most 30 s) until its write is under way, cancels it
    // and reports how zav ended.
    options.args = {"-c",
                    "\"$0\" 42 root title 1 '' \"$1\" & job=$!\n"
                    "i=0; until grep -q '^bulk-write' \"$2\" 2>/dev/null || [ $i -ge 300 ]; do i=$((i+1)); sleep 0.1; done\n"
                    "kill -TERM $job; wait $job; echo \"status $?\"",
                    ZAV_ZAV, dir.Write("job", "^XA^XZ").string(), calls};
    const ProcessResult r = ZavTest::RunProcess("/bin/sh", options);
    EXPECT_EQ(r.out, "status 143\n") << r.err;  // 128 + SIGTERM
    EXPECT_EQ(bus.Calls().back(), "bulk-write 1 1 6 0");
    for (const std::string& line : Reports(r))
        EXPECT_EQ(line.find("written"), std::string::npos) << line;
}

}  // namespace
