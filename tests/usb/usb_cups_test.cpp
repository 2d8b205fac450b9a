// The USB programs under a private CUPS scheduler (support/private_scheduler.h) whose backend
// "zav" runs the built zav over the fake USB bus, and whose model folder holds the sample
// PPDs: device discovery, raw jobs, a failed transfer, and korvane-usb's queue changes,
// all read back through the CUPS clients.
#include <gtest/gtest.h>

#ifdef ZAV_HAVE_CUPS

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/fake_bus.h"
#include "support/private_scheduler.h"
#include "support/process.h"
#include "usb/cups_request.h"
#include "usb/queue_manager.h"

namespace {

namespace fs = std::filesystem;
using ZavTest::FakeBus;
using ZavTest::PrivateScheduler;
using ZavTest::ProcessResult;

const std::string kSource = ZAV_SOURCE_DIR;
const std::string kZOLC = "MFG:KORVANE;MDL:Label Printer ZOLC;CMD:ZOLC;";
const std::string kZPL = "MFG:KORVANE;MDL:Label Printer ZPL;CMD:ZPL;";
// Bus 1: devices 1, 2 and 3.
const std::string kURI1 = "zav://144397762564194304/?p=513";
const std::string kURI2 = "zav://144398862075822080/?p=513";
const std::string kURI3 = "zav://144399961587449856/?p=514";

class USBCupsTest : public ::testing::Test {
protected:
    // The sample PPDs in a model folder the scheduler (running helpers as lp) can read.
    static void FillModelFolder(const fs::path& folder)
    {
        fs::create_directories(folder);
        ::chmod(folder.parent_path().c_str(), 0755);
        ::chmod(folder.c_str(), 0755);
        for (const char* ppd : {"zav-zolc.ppd", "zav-zpl.ppd", "zav-rxhk9m.ppd"}) {
            fs::copy_file(kSource + "/samples/" + ppd, folder / ppd, fs::copy_options::overwrite_existing);
            ::chmod((folder / ppd).c_str(), 0644);
        }
    }

    void Start(const std::string& modelFolder)
    {
        if (const std::string why = PrivateScheduler::MissingPrerequisite(); !why.empty())
            GTEST_SKIP() << why;
        ZavTest::SchedulerOptions options;
        options.zav = ZAV_ZAV;
        options.fakeUSBLibrary = ZAV_FAKE_USB_LIBRARY;
        options.modelFolder = modelFolder;
        std::string error;
        scheduler = PrivateScheduler::Start(error, options);
        ASSERT_TRUE(scheduler) << "private cupsd did not start:\n" << error;
        bus = std::make_unique<FakeBus>(scheduler->BusFile());
        bus->UseInProcess();
    }

    void SetUp() override
    {
        FillModelFolder(models / "model");
        Start((models / "model").string());
    }

    ProcessResult Lp(const std::string& program, const std::vector<std::string>& args) const
    {
        return scheduler->Run(program, args);
    }

    void Admin(const std::vector<std::string>& args) const
    {
        const ProcessResult r = Lp("/usr/sbin/lpadmin", args);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // The lines of one lpstat listing, without the indented reason lines.
    std::vector<std::string> Lpstat(const std::string& option) const
    {
        std::vector<std::string> lines;
        for (const std::string& line : ZavTest::Lines(Lp("/usr/bin/lpstat", {option}).out))
            if (!line.empty() && line[0] != '\t' && line[0] != ' ')
                lines.push_back(line);
        return lines;
    }
    // "device for NAME: URI"
    std::map<std::string, std::string> Devices() const
    {
        std::map<std::string, std::string> devices;
        const std::string prefix = "device for ";
        for (const std::string& line : Lpstat("-v")) {
            const size_t colon = line.find(": ");
            if (line.rfind(prefix, 0) == 0 && colon != std::string::npos)
                devices[line.substr(prefix.size(), colon - prefix.size())] = line.substr(colon + 2);
        }
        return devices;
    }
    // The syslog records above LOG_DEBUG, in order.
    std::vector<std::pair<int, std::string>> Failures() const
    {
        std::vector<std::pair<int, std::string>> failures;
        for (const auto& [priority, message] : bus->Syslog())
            if (priority != LOG_DEBUG)
                failures.emplace_back(priority, message);
        return failures;
    }
    // "NAME accepting requests since ..." or "NAME not accepting requests since ..."
    std::map<std::string, std::string> Accepting() const
    {
        std::map<std::string, std::string> accepting;
        for (const std::string& line : Lpstat("-a")) {
            const size_t blank = line.find(' ');
            if (blank != std::string::npos)
                accepting[line.substr(0, blank)] =
                    line.compare(blank + 1, 10, "accepting ") == 0 ? "accepting" : "not accepting";
        }
        return accepting;
    }
    // "printer NAME is idle.  enabled since ..." or "printer NAME disabled since ...":
    // "enabled" or "disabled" per queue.
    std::map<std::string, std::string> States() const
    {
        std::map<std::string, std::string> states;
        const std::string prefix = "printer ";
        for (const std::string& line : Lpstat("-p")) {
            if (line.rfind(prefix, 0) != 0)
                continue;
            const size_t end = line.find(' ', prefix.size());
            const std::string name = line.substr(prefix.size(), end - prefix.size());
            states[name] = line.find(" disabled since") != std::string::npos ? "disabled" : "enabled";
        }
        return states;
    }

    ProcessResult RunQueueManager(const std::vector<std::string>& args = {}) const
    {
        ZavTest::ProcessOptions options;
        options.args = args;
        options.env["CUPS_SERVER"] = scheduler->Host();
        bus->Preload(options);
        return ZavTest::RunProcess(ZAV_KORVANE_USB, options);
    }

    ZavTest::TempDir models;
    std::unique_ptr<PrivateScheduler> scheduler;
    std::unique_ptr<FakeBus> bus;
};

TEST_F(USBCupsTest, DiscoveryThroughLpinfo)
{
    bus->Describe("bus\ndevice 0x1d6b 2\n" + FakeBus::Printer(513, kZOLC) + "bus\n" +
                  FakeBus::Printer(514, "MFG:KORVANE;MDL:Say \"Hi\";"));
    const ProcessResult r = Lp("/usr/sbin/lpinfo", {"--include-schemes", "zav", "-l", "-v"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected =
        "Device: uri = zav://144398862075822080/?p=513\n"
        "        class = direct\n"
        "        info = KORVANE Label Printer ZOLC\n"
        "        make-and-model = KORVANE Label Printer ZOLC\n"
        "        device-id = MFG:KORVANE;MDL:Label Printer ZOLC;CMD:ZOLC;\n"
        "        location = \n"
        "Device: uri = zav://144681436564160512/?p=514\n"
        "        class = direct\n"
        "        info = KORVANE Say \"Hi\"\n"
        "        make-and-model = KORVANE Say \"Hi\"\n"
        "        device-id = MFG:KORVANE;MDL:Say \"Hi\";\n"
        "        location = \n";
    EXPECT_EQ(r.out, expected) << scheduler->ErrorLog();
    // lpadmin -m finds the sample PPDs in the model folder under the maker's name.
    const ProcessResult models = Lp("/usr/sbin/lpinfo", {"--make-and-model", "KORVANE", "-m"});
    EXPECT_NE(models.out.find("zav-zolc.ppd KORVANE Label Printer ZOLC, zav 2.09\n"), std::string::npos) << models.out;
}

TEST_F(USBCupsTest, RawJobArrivesByteForByte)
{
    bus->Describe("bus\n" + FakeBus::Printer(513, kZOLC));
    Admin({"-p", "usb", "-E", "-v", kURI1, "-m", "zav-zolc.ppd"});
    std::string job;
    for (int i = 0; i < 20000; ++i)
        job.push_back(static_cast<char>((i * 31) % 256));
    const int id = scheduler->Print("usb", "raw", job, {"raw"});
    ASSERT_GT(id, 0);
    const ZavTest::JobStatus status = scheduler->WaitForJob(id);
    EXPECT_EQ(status.state, IPP_JSTATE_COMPLETED) << status.message << "\n" << scheduler->ErrorLog();
    EXPECT_TRUE(bus->Captured() == job) << "the printer got " << bus->Captured().size() << " bytes";
    EXPECT_NE(scheduler->ErrorLog().find("[Job " + std::to_string(id) + "] All 20000 bytes written successfully"),
              std::string::npos);
}

// lp -n 3 -o raw: no filter runs, CUPS hands zav the job file and the copies, and the
// printer gets the job three times.
TEST_F(USBCupsTest, CopiesOfARawJob)
{
    bus->Describe("bus\n" + FakeBus::Printer(513, kZOLC));
    Admin({"-p", "usb", "-E", "-v", kURI1, "-m", "zav-zolc.ppd"});
    const std::string job = "^XA^FO10,10^FDcopy^FS^XZ\n";
    const int id = scheduler->Print("usb", "raw", job, {"raw", "copies=3"});
    ASSERT_GT(id, 0);
    const ZavTest::JobStatus status = scheduler->WaitForJob(id);
    EXPECT_EQ(status.state, IPP_JSTATE_COMPLETED) << status.message << "\n" << scheduler->ErrorLog();
    EXPECT_EQ(bus->Captured(), job + job + job);
}

// A printer whose texts are long and hold control bytes and invalid UTF-8 is still listed
// by cups-deviced, with printable texts.
TEST_F(USBCupsTest, LongDeviceTextsThroughLpinfo)
{
    std::string model;
    for (int i = 0; i < 60; ++i)
        model += "Model \"\\\xc2\x9b\xff ";
    bus->Describe("bus\n" + FakeBus::Printer(513, "MFG:KORVANE;MDL:" + model + ";CMD:ZOLC;") +
                  FakeBus::Printer(514, kZOLC));
    const ProcessResult r = Lp("/usr/sbin/lpinfo", {"--include-schemes", "zav", "-l", "-v"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = ZavTest::Lines(r.out);
    ASSERT_EQ(lines.size(), 12u) << r.out << scheduler->ErrorLog();
    EXPECT_EQ(lines[0], "Device: uri = " + kURI1);
    EXPECT_EQ(lines[2].rfind("        info = KORVANE Model \"\\  Model \"\\  Model", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("        make-and-model = KORVANE Model \"\\  Model", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4].rfind("        device-id = MFG:KORVANE;MDL:Model \"\\  Model", 0), 0u) << lines[4];
    EXPECT_EQ(lines[6], "Device: uri = zav://144398862075822080/?p=514");
    EXPECT_EQ(lines[10], "        device-id = " + kZOLC);
    for (const std::string& line : lines)
        EXPECT_EQ(line.find_first_of("\x1b\xff"), std::string::npos) << line;
    EXPECT_EQ(scheduler->ErrorLog().find("Bad line"), std::string::npos) << scheduler->ErrorLog();
}

// The backend's failure keeps the job: CUPS holds it to try again later.
TEST_F(USBCupsTest, FailedTransferKeepsTheJob)
{
    bus->Describe("bus\n" + FakeBus::Printer(513, kZOLC, "  write-fails-after 5000\n"));
    Admin({"-p", "usb", "-E", "-v", kURI1, "-m", "zav-zolc.ppd"});
    const int id = scheduler->Print("usb", "raw", std::string(12000, 'x'), {"raw"});
    ASSERT_GT(id, 0);
    std::optional<ZavTest::JobStatus> status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        status = scheduler->Query(id);
    } while (status && (status->state == IPP_JSTATE_PENDING || status->state == IPP_JSTATE_PROCESSING) &&
             std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, IPP_JSTATE_HELD) << scheduler->ErrorLog();
    EXPECT_EQ(bus->Captured(), std::string(5000, 'x'));
    EXPECT_NE(scheduler->ErrorLog().find("5000 bytes were written from the input, however, not all bytes could be written"),
              std::string::npos);
}

TEST_F(USBCupsTest, MissingPrinterKeepsTheJob)
{
    bus->Describe("bus\n");
    Admin({"-p", "usb", "-E", "-v", kURI1, "-m", "zav-zolc.ppd", "-o", "printer-error-policy=abort-job"});
    const int id = scheduler->Print("usb", "raw", "data", {"raw"});
    ASSERT_GT(id, 0);
    const ZavTest::JobStatus status = scheduler->WaitForJob(id);
    EXPECT_EQ(status.state, IPP_JSTATE_ABORTED) << scheduler->ErrorLog();
}

// The queue manager's library over the same scheduler: its reports, in order.
TEST_F(USBCupsTest, QueueManagerReports)
{
    bus->Describe("bus\n" + FakeBus::Printer(513, kZOLC) + FakeBus::Printer(513, kZOLC));
    Admin({"-p", "gone", "-E", "-v", kURI3, "-m", "zav-zpl.ppd"});
    std::vector<std::pair<int, std::string>> reports;
    const Kelpwood::QueueLog log = [&](int priority, const std::string& m) { reports.emplace_back(priority, m); };
    const Kelpwood::CUPSConnection cups("127.0.0.1", scheduler->Port(), HTTP_ENCRYPTION_NEVER,
                                        std::chrono::seconds(30));
    const std::string folder = (models / "model").string();
    EXPECT_TRUE(Kelpwood::ManageQueues(cups, false, log, folder));
    const std::string add = "Adding printer with name '";
    EXPECT_EQ(reports, (std::vector<std::pair<int, std::string>>{
                           {LOG_DEBUG, "Found CUPS printer gone (uri: " + kURI3 + ")"},
                           {LOG_DEBUG, "Found device: KORVANE Label Printer ZOLC"},
                           {LOG_DEBUG, "The following URI is not installed: " + kURI1},
                           {LOG_DEBUG, "Model 'KORVANE Label Printer ZOLC' found in this PPD: zav-zolc.ppd"},
                           {LOG_DEBUG, add + "KORVANE_Label_Printer_ZOLC' (printer-uri: "
                                             "ipp://localhost/printers/KORVANE_Label_Printer_ZOLC -- device-uri: " +
                                             kURI1 + ")"},
                           {LOG_DEBUG, "Found device: KORVANE Label Printer ZOLC"},
                           {LOG_DEBUG, "The following URI is not installed: " + kURI2},
                           {LOG_DEBUG, "Model 'KORVANE Label Printer ZOLC' found in this PPD: zav-zolc.ppd"},
                           {LOG_DEBUG, add + "KORVANE_Label_Printer_ZOLC_2' (printer-uri: "
                                             "ipp://localhost/printers/KORVANE_Label_Printer_ZOLC_2 -- device-uri: " +
                                             kURI2 + ")"},
                           {LOG_DEBUG, "Printer 'gone' was not detected, it is being disabled"},
                       }));

    // Again: both are installed now, and are enabled again.
    reports.clear();
    EXPECT_TRUE(Kelpwood::ManageQueues(cups, false, log, folder));
    EXPECT_NE(std::find(reports.begin(), reports.end(),
                        std::make_pair(int(LOG_DEBUG), std::string("Printer 'KORVANE_Label_Printer_ZOLC' was detected and "
                                                                   "is already installed, it is being enabled"))),
              reports.end());

    // A model without an installed PPD is reported and skipped; the run goes on to the end
    // and says it did not finish every printer.
    bus->Describe("bus\n" + FakeBus::Printer(515, "MDL:Unknown;") + FakeBus::Printer(513, kZOLC));
    reports.clear();
    EXPECT_FALSE(Kelpwood::ManageQueues(cups, false, log, folder));
    EXPECT_EQ(reports, (std::vector<std::pair<int, std::string>>{
                           {LOG_DEBUG, "Found CUPS printer gone (uri: " + kURI3 + ")"},
                           {LOG_DEBUG, "Found CUPS printer KORVANE_Label_Printer_ZOLC (uri: " + kURI1 + ")"},
                           {LOG_DEBUG, "Found CUPS printer KORVANE_Label_Printer_ZOLC_2 (uri: " + kURI2 + ")"},
                           {LOG_DEBUG, "Found device: KORVANE Unknown"},
                           {LOG_DEBUG, "The following URI is not installed: zav://144397762564194304/?p=515"},
                           {LOG_ERR, "Detected device does not have a valid PPD: KORVANE Unknown "
                                     "(zav://144397762564194304/?p=515)"},
                           {LOG_DEBUG, "Found device: KORVANE Label Printer ZOLC"},
                           {LOG_DEBUG, "Printer 'KORVANE_Label_Printer_ZOLC_2' was detected and is already installed, "
                                       "it is being enabled"},
                           {LOG_DEBUG, "Printer 'gone' was not detected, it is being disabled"},
                           {LOG_DEBUG, "Printer 'KORVANE_Label_Printer_ZOLC' was not detected, it is being disabled"},
                       }));
}

// The built korvane-usb talks to the scheduler named by CUPS_SERVER. It looks for PPDs in
// the folder the build gave it, which must be the scheduler's model folder here.
class QueueManagerProgramTest : public USBCupsTest {
protected:
    void SetUp() override
    {
        const fs::path folder = ZAV_CUPS_MODEL_DIR;
        const fs::path build = ZAV_BINARY_DIR;
        if (fs::relative(folder, build).native().rfind("..", 0) == 0)
            GTEST_SKIP() << "korvane-usb was built to use " << folder << ": configure with ZAV_CUPS_MODEL_DIR in the "
                         << "build tree (scripts/test does) to run it against a private scheduler";
        Start(folder.string());
    }
};

TEST_F(QueueManagerProgramTest, KeepsQueuesInStepWithThePrinters)
{
    // lpstat shows a file: device by its path.
    // Foreign queues: one whose device URI the URI codec cannot read, one whose name differs
    // from the first new queue's only in case. Neither may change.
    Admin({"-p", "v6", "-E", "-v", "socket://[::1]:9100", "-m", "zav-zpl.ppd"});
    Admin({"-p", "korvane_label_printer_zolc", "-E", "-v", "file:///dev/null", "-m", "zav-zpl.ppd"});
    bus->Describe("bus\n" + FakeBus::Printer(513, kZOLC) + FakeBus::Printer(513, kZOLC) + FakeBus::Printer(514, kZPL));
    ProcessResult r = RunQueueManager();
    ASSERT_EQ(r.status, 0) << r.err << scheduler->ErrorLog();
    using Map = std::map<std::string, std::string>;
    EXPECT_EQ(Devices(), (Map{{"v6", "socket://[::1]:9100"},
                              {"korvane_label_printer_zolc", "///dev/null"},
                              {"KORVANE_Label_Printer_ZOLC_2", kURI1},
                              {"KORVANE_Label_Printer_ZOLC_3", kURI2},
                              {"KORVANE_Label_Printer_ZPL", kURI3}}));
    EXPECT_EQ(Accepting(), (Map{{"v6", "accepting"},
                                {"korvane_label_printer_zolc", "accepting"},
                                {"KORVANE_Label_Printer_ZOLC_2", "accepting"},
                                {"KORVANE_Label_Printer_ZOLC_3", "accepting"},
                                {"KORVANE_Label_Printer_ZPL", "accepting"}}));
    const Map allEnabled = {{"v6", "enabled"},
                            {"korvane_label_printer_zolc", "enabled"},
                            {"KORVANE_Label_Printer_ZOLC_2", "enabled"},
                            {"KORVANE_Label_Printer_ZOLC_3", "enabled"},
                            {"KORVANE_Label_Printer_ZPL", "enabled"}};
    EXPECT_EQ(States(), allEnabled);
    // The new queue's PPD is the one for its model.
    const std::string ppd = ZavTest::ReadFile(scheduler->Dir() / "conf" / "ppd" / "KORVANE_Label_Printer_ZPL.ppd");
    EXPECT_NE(ppd.find("*ModelName: \"KORVANE Label Printer ZPL\""), std::string::npos);

    // The ZPL printer is unplugged: its queue is disabled (CUPS's Disable-Printer: it
    // rejects jobs), the others stay as they are.
    bus->Describe("bus\n" + FakeBus::Printer(513, kZOLC) + FakeBus::Printer(513, kZOLC));
    r = RunQueueManager();
    ASSERT_EQ(r.status, 0) << r.err;
    Map rejecting = Accepting();
    EXPECT_EQ(rejecting["KORVANE_Label_Printer_ZPL"], "not accepting");
    rejecting.erase("KORVANE_Label_Printer_ZPL");
    for (const auto& [queue, accepting] : rejecting)
        EXPECT_EQ(accepting, "accepting") << queue;
    EXPECT_EQ(States(), allEnabled);
    EXPECT_EQ(Devices().size(), 5u);

    // Back again: a stopped queue is resumed and accepts jobs again; no new queue.
    ASSERT_EQ(Lp("/usr/sbin/cupsdisable", {"KORVANE_Label_Printer_ZPL"}).status, 0);
    ASSERT_EQ(States()["KORVANE_Label_Printer_ZPL"], "disabled");
    bus->Describe("bus\n" + FakeBus::Printer(513, kZOLC) + FakeBus::Printer(513, kZOLC) + FakeBus::Printer(514, kZPL));
    r = RunQueueManager({"--other-word"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(States(), allEnabled);
    EXPECT_EQ(Accepting()["KORVANE_Label_Printer_ZPL"], "accepting");
    EXPECT_EQ(Devices().size(), 5u);

    // --delete-all removes the zav queues only, whatever is on the bus.
    bus->Describe("no-busses\n");
    r = RunQueueManager({"--delete-all"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Devices(), (Map{{"v6", "socket://[::1]:9100"}, {"korvane_label_printer_zolc", "///dev/null"}}));
}

// Two printers whose models no installed PPD serves: each is reported at LOG_ERR and
// gets no queue, while the run still adds the queue of the third printer and disables the
// queue of the absent one; the exit status says not every printer was served.
TEST_F(QueueManagerProgramTest, PrintersWithoutPPDDoNotStopTheRun)
{
    Admin({"-p", "gone", "-E", "-v", kURI1, "-m", "zav-zolc.ppd"});
    bus->Describe("bus\n" + FakeBus::Printer(515, "MDL:Unknown;") + FakeBus::Printer(516, "MDL:Other Thing;") +
                  FakeBus::Printer(514, kZPL));
    const ProcessResult r = RunQueueManager();
    EXPECT_EQ(r.status, 1) << r.err;
    using Map = std::map<std::string, std::string>;
    EXPECT_EQ(Devices(), (Map{{"gone", kURI1}, {"KORVANE_Label_Printer_ZPL", kURI3}}));
    EXPECT_EQ(Accepting(), (Map{{"gone", "not accepting"}, {"KORVANE_Label_Printer_ZPL", "accepting"}}));
    EXPECT_EQ(States()["KORVANE_Label_Printer_ZPL"], "enabled");
    EXPECT_EQ(Failures(), (std::vector<std::pair<int, std::string>>{
                            {LOG_ERR, "Detected device does not have a valid PPD: KORVANE Unknown "
                                      "(zav://144397762564194304/?p=515)"},
                            {LOG_ERR, "Detected device does not have a valid PPD: KORVANE Other Thing "
                                      "(zav://144398862075822080/?p=516)"},
                        }));
}

// Three runs started together (a udev rule fires once per printer) take turns: the first
// to hold the lock adds every queue, the others find them all installed. Each printer ends
// with exactly one queue.
TEST_F(QueueManagerProgramTest, RunsStartedTogetherTakeTurns)
{
    std::string printers;
    for (int i = 0; i < 5; ++i)
        printers += FakeBus::Printer(513, kZOLC);
    for (int i = 0; i < 3; ++i)
        printers += FakeBus::Printer(514, kZPL);
    bus->Describe("bus\n" + printers);
    // The device URIs the scheduler lists for the bus (lpinfo, through the zav backend).
    std::set<std::string> uris;
    for (const std::string& line : ZavTest::Lines(Lp("/usr/sbin/lpinfo", {"--include-schemes", "zav", "-v"}).out))
        if (line.rfind("direct ", 0) == 0)
            uris.insert(line.substr(7));
    ASSERT_EQ(uris.size(), 8u);

    std::vector<ProcessResult> results(3);
    std::vector<std::thread> runs;
    for (ProcessResult& result : results)
        runs.emplace_back([&] { result = RunQueueManager(); });
    for (std::thread& run : runs)
        run.join();
    for (const ProcessResult& r : results)
        EXPECT_EQ(r.status, 0) << r.err << scheduler->ErrorLog();

    const std::map<std::string, std::string> devices = Devices();
    std::set<std::string> names, queued;
    for (const auto& [queue, uri] : devices) {
        names.insert(queue);
        queued.insert(uri);
    }
    EXPECT_EQ(devices.size(), 8u);
    EXPECT_EQ(queued, uris);
    const std::string zolc = "KORVANE_Label_Printer_ZOLC", zpl = "KORVANE_Label_Printer_ZPL";
    EXPECT_EQ(names, (std::set<std::string>{zolc, zolc + "_2", zolc + "_3", zolc + "_4", zolc + "_5", zpl,
                                            zpl + "_2", zpl + "_3"}));
    size_t adds = 0;
    for (const auto& [priority, message] : bus->Syslog())
        adds += message.rfind("Adding printer with name '", 0) == 0;
    EXPECT_EQ(adds, 8u);
}

// A run waits while another holds the lock, doing nothing before it has it.
TEST_F(QueueManagerProgramTest, WaitsForTheRunHoldingTheLock)
{
    bus->Describe("bus\n" + FakeBus::Printer(513, kZOLC));
    const std::string lockFile = ZAV_QUEUE_MANAGER_LOCK;
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << lockFile;
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    ProcessResult result;
    std::atomic<bool> done{false};
    std::thread run([&] {
        result = RunQueueManager();
        done = true;
    });
    const std::pair<int, std::string> waiting = {
        LOG_DEBUG, "Waiting for another run of korvane-usb to finish (lock file " + lockFile + ")"};
    std::vector<std::pair<int, std::string>> messages;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && messages.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        try {
            messages = bus->Syslog();
        } catch (const std::runtime_error&) {
            messages.clear();  // read while a record was being written
        }
    }
    EXPECT_FALSE(done);
    EXPECT_EQ(messages, (std::vector<std::pair<int, std::string>>{waiting}));
    ::flock(fd, LOCK_UN);
    ::close(fd);
    run.join();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Devices(), (std::map<std::string, std::string>{{"KORVANE_Label_Printer_ZOLC", kURI1}}));
    EXPECT_EQ(bus->Syslog().front(), waiting);
}

// Every name a printer could get is taken (here by queues of another scheme, which no run
// may change): that printer is reported at LOG_ERR and skipped, while the run still adds
// the queue of another model and disables the queue of an absent printer; exit 1.
TEST_F(QueueManagerProgramTest, PrinterWithoutAFreeNameDoesNotStopTheRun)
{
    const std::string base = "KORVANE_Label_Printer_ZOLC";
    {
        const Kelpwood::HTTPConnection http(
            httpConnect2("127.0.0.1", scheduler->Port(), nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr));
        ASSERT_TRUE(http);
        for (int k = 1; k <= 99; ++k) {
            const std::string name = k == 1 ? base : base + "_" + std::to_string(k);
            ipp_t* request = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                         ("ipp://localhost/printers/" + name).c_str());
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
            ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, "file:///dev/null");
            const Kelpwood::IPPResponse response(cupsDoRequest(http.get(), request, "/admin/"));
            ASSERT_TRUE(response && ippGetStatusCode(response.get()) <= IPP_STATUS_OK_EVENTS_COMPLETE)
                << name << ": " << cupsLastErrorString();
        }
    }
    Admin({"-p", "gone", "-E", "-v", kURI1, "-m", "zav-zolc.ppd"});
    bus->Describe("bus\n" + FakeBus::Printer(513, kZOLC) + FakeBus::Printer(514, kZPL));
    // The ZOLC printer is device 1 and the ZPL printer device 2 of bus 1.
    const std::string zolcURI = kURI1, zplURI = "zav://144398862075822080/?p=514";
    // The absent printer's queue must be another one than the ZOLC printer's place.
    Admin({"-p", "gone", "-v", kURI3});

    const ProcessResult r = RunQueueManager();
    EXPECT_EQ(r.status, 1) << r.err;
    const std::map<std::string, std::string> devices = Devices();
    EXPECT_EQ(devices.size(), 101u);
    for (const auto& [queue, uri] : devices) {
        if (queue == "gone")
            EXPECT_EQ(uri, kURI3);
        else if (queue == "KORVANE_Label_Printer_ZPL")
            EXPECT_EQ(uri, zplURI);
        else
            EXPECT_EQ(uri, "///dev/null") << queue;
    }
    EXPECT_EQ(Accepting()["gone"], "not accepting");
    EXPECT_EQ(Accepting()["KORVANE_Label_Printer_ZPL"], "accepting");
    EXPECT_EQ(Failures(), (std::vector<std::pair<int, std::string>>{
                            {LOG_ERR, "Unable to generate a printer name for KORVANE Label Printer ZOLC (" + zolcURI +
                                          "): there are a lot of printers on this system with similar names. "
                                          "Consider removing some."}}));
}

// CUPS's own check of a text value (libcups' ippValidateAttribute: well-formed UTF-8, no
// control bytes but tab, CR and LF), plus no tab, CR or LF either: one printable line.
bool IsPrintableLine(const std::string& text)
{
    if (text.find_first_of("\t\r\n") != std::string::npos)
        return false;
    ipp_t* ipp = ippNew();
    ipp_attribute_t* attribute = ippAddString(ipp, IPP_TAG_PRINTER, IPP_TAG_TEXT, "t", nullptr, text.c_str());
    const bool valid = ippValidateAttribute(attribute) != 0;
    ippDelete(ipp);
    return valid && text.find('\0') == std::string::npos;
}

// A hostile device ID: line feed, ESC and BEL, a C1 line break, bytes that are no UTF-8.
// Every syslog message is one printable line with those bytes as \xNN; the queue's
// printer-info, as the scheduler stores and answers it, has blanks for the controls and
// none of the invalid bytes; the model still finds its PPD.
TEST_F(QueueManagerProgramTest, DeviceTextsAreMadeSafe)
{
    const std::string model = "Label\nPrinter\x1b\x07\xc2\x85ZOLC\xff\xc3\xa9";
    const std::string id = "MFG:KORVANE;MDL:" + model + ";CMD:ZOLC;";
    std::string hex;
    const size_t length = id.size() + 2;
    for (const unsigned char byte : std::string{static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} + id) {
        const char digits[] = "0123456789abcdef";
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    bus->Describe("bus\n" + FakeBus::Printer(513, "", "  id-hex " + hex + "\n"));
    const ProcessResult r = RunQueueManager();
    ASSERT_EQ(r.status, 0) << r.err << scheduler->ErrorLog();

    const auto messages = bus->Syslog();
    ASSERT_FALSE(messages.empty());
    for (const auto& [priority, message] : messages)
        EXPECT_TRUE(IsPrintableLine(message)) << message;
    const std::string logged = "KORVANE Label\\x0aPrinter\\x1b\\x07\\xc2\\x85ZOLC\\xff\xc3\xa9";
    EXPECT_NE(std::find(messages.begin(), messages.end(), std::make_pair(int(LOG_DEBUG), "Found device: " + logged)),
              messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        std::make_pair(int(LOG_DEBUG), "Model '" + logged + "' found in this PPD: zav-zolc.ppd")),
              messages.end());

    // One new queue, named from the model with every unprintable byte as "_".
    const std::string queue = "KORVANE_Label_Printer____ZOLC___";
    ASSERT_EQ(Devices(), (std::map<std::string, std::string>{{queue, kURI1}}));
    const Kelpwood::HTTPConnection http(
        httpConnect2("127.0.0.1", scheduler->Port(), nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr));
    ASSERT_TRUE(http);
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 ("ipp://localhost/printers/" + queue).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-info");
    const Kelpwood::IPPResponse response(cupsDoRequest(http.get(), request, "/"));
    ASSERT_TRUE(response);
    ipp_attribute_t* info = ippFindAttribute(response.get(), "printer-info", IPP_TAG_TEXT);
    ASSERT_TRUE(info);
    EXPECT_TRUE(IsPrintableLine(ippGetString(info, 0, nullptr)));
    EXPECT_STREQ(ippGetString(info, 0, nullptr), "KORVANE Label Printer   ZOLC\xc3\xa9");
    // lpstat shows it on one line.
    const std::string listing = Lp("/usr/bin/lpstat", {"-l", "-p", queue}).out;
    EXPECT_NE(listing.find("\tDescription: KORVANE Label Printer   ZOLC\xc3\xa9\n"), std::string::npos) << listing;
}

TEST_F(QueueManagerProgramTest, FailedRunsExitOne)
{
    // No USB bus list.
    bus->Describe("no-busses\n");
    EXPECT_EQ(RunQueueManager().status, 1);
    // A printer without an installed PPD.
    bus->Describe("bus\n" + FakeBus::Printer(513, "MDL:Unknown;"));
    EXPECT_EQ(RunQueueManager().status, 1);
    EXPECT_TRUE(Devices().empty());
    // No scheduler to talk to.
    ZavTest::ProcessOptions options;
    options.env["CUPS_SERVER"] = "127.0.0.1:" + std::to_string(ZavTest::FreePort());
    bus->Preload(options);
    EXPECT_EQ(ZavTest::RunProcess(ZAV_KORVANE_USB, options).status, 1);
}

}  // namespace

#endif  // ZAV_HAVE_CUPS
