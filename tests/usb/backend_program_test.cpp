// The built zav as CUPS runs it, with the fake libusb-0.1 preloaded: discovery lines, the
// job's bytes on the printer, the closing log lines and the exit statuses.
#include <gtest/gtest.h>

#include <cstdlib>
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
        {"zav:///?p=513", {crit + "Unusable device URI zav:?p=513: the host \"\" is not a decimal number of at most 64 bits"}},
        {"zav:", {crit + "Unusable device URI zav:: the host \"\" is not a decimal number of at most 64 bits"}},
        {"zav://144397762564194304/", {crit + "Unusable device URI zav://144397762564194304/: no product id (p=)"}},
        {"zav://144397762564194304/?p=513x",
         {crit + "Unusable device URI zav://144397762564194304/?p=513x: the product id \"513x\" is not a decimal "
                 "number of at most 65535"}},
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

}  // namespace
