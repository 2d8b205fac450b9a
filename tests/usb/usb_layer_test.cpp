// The USB device layer over the fake libusb-0.1 (tests/fakes): the bus walk, device IDs,
// the endpoint search and the copy of a job, with the calls and bytes the fake recorded.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/logger.h"
#include "fakes/fake_bus.h"
#include "usb/bus_walk.h"
#include "usb/device_discovery.h"
#include "usb/device_id.h"
#include "usb/job_input.h"
#include "usb/port_path.h"
#include "support/temp_dir.h"

namespace {

using Kelpwood::DeviceDescription;
using Kelpwood::TransferResult;
using Kelpwood::URI;
using ZavTest::FakeBus;

const char* const kHub = "device 0x1d6b 0x0002\n";

std::string Printer(unsigned product, const std::string& model, const std::string& more = "")
{
    return FakeBus::Printer(product, "MFG:KORVANE;MDL:" + model + ";CMD:ZOLC;", more);
}

class USBLayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus.UseInProcess();
        Kelpwood::Logger::SetStream(&log);
    }
    void TearDown() override { Kelpwood::Logger::SetStream(&std::cerr); }

    std::vector<DeviceDescription> Discover(bool expected = true)
    {
        std::vector<DeviceDescription> devices;
        EXPECT_EQ(Kelpwood::DiscoverDevices(devices), expected);
        return devices;
    }

    std::vector<std::string> URIs()
    {
        std::vector<std::string> uris;
        for (const DeviceDescription& d : Discover())
            uris.push_back(d.Uri().ToString());
        return uris;
    }

    // The job from a file, as the backend reads its sixth argument.
    TransferResult Write(const std::string& uri, const std::string& job)
    {
        const int fd = ::open(dir.Write("job", job).c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        const TransferResult result = WriteFrom(uri, fd);
        ::close(fd);
        return result;
    }
    TransferResult WriteFrom(const std::string& uri, int fd)
    {
        return Kelpwood::WriteToDeviceAtURI(DeviceDescription(URI(uri, -1)), fd);
    }

    std::vector<std::string> LogLines() const { return ZavTest::Lines(log.str()); }
    size_t LogCount(const std::string& line) const
    {
        const auto lines = LogLines();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }

    FakeBus bus;
    ZavTest::TempDir dir;
    std::ostringstream log;
};

// Bus 1 holds two printers, bus 2 one: hosts 2·2^56 + bus·2^48 + device·2^40.
TEST_F(USBLayerTest, BusWalkNumbersBussesAndDevices)
{
    bus.Describe("bus\n" + Printer(513, "A") + Printer(514, "B") + "bus\n" + Printer(515, "C"));
    EXPECT_EQ(URIs(), (std::vector<std::string>{"zav://144397762564194304/?p=513", "zav://144398862075822080/?p=514",
                                                "zav://144681436564160512/?p=515"}));
}

// Every listed device is counted, accepted or not; the count runs on across busses, an
// empty bus counts as a bus, and devices of other makers are not taken.
TEST_F(USBLayerTest, OtherDevicesRaiseTheNumbers)
{
    bus.Describe(std::string("bus\n") + kHub + "device 0x3a7c 0x0200\n" + Printer(513, "A") + "bus\nbus\n" + kHub +
                 Printer(523, "B"));
    // bus 1 device 3; bus 3 device 5
    EXPECT_EQ(URIs(), (std::vector<std::string>{"zav://144399961587449856/?p=513", "zav://144965110564126720/?p=523"}));
}

TEST_F(USBLayerTest, NoBusListAndNoPrinter)
{
    bus.Describe("no-busses\n");
    EXPECT_TRUE(Discover(false).empty());
    bus.Describe(std::string("bus\n") + kHub);
    EXPECT_TRUE(Discover(true).empty());
    // The fake's variable unset: no bus list either.
    ::unsetenv(ZAV_FAKE_USB_BUS_VARIABLE);
    EXPECT_TRUE(Discover(false).empty());
}

TEST_F(USBLayerTest, DescriptionsKeepTheirDeviceIDs)
{
    bus.Describe("bus\n" + Printer(513, "Label Printer ZOLC") + Printer(514, "Label Printer ZPL") +
                 FakeBus::Printer(515, "MFG:KORVANE;MODEL:LP 3;"));
    const auto devices = Discover();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].DeviceID(), "MFG:KORVANE;MDL:Label Printer ZOLC;CMD:ZOLC;");
    EXPECT_EQ(devices[0].MakeAndModel(), "KORVANE Label Printer ZOLC");
    EXPECT_EQ(devices[0].Model(), "KORVANE Label Printer ZOLC");
    EXPECT_EQ(devices[1].MakeAndModel(), "KORVANE Label Printer ZPL");
    EXPECT_EQ(devices[2].DeviceID(), "MFG:KORVANE;MODEL:LP 3;");
    EXPECT_EQ(devices[2].Model(), "KORVANE LP 3");
    // Two GET_DEVICE_ID requests per printer (make and model, then the ID), on one open handle.
    const auto calls = bus.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "control 1 0xa1 0 0 0 1024 10000"), 2);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "open 1"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "close 1"), 1);
}

TEST_F(USBLayerTest, DeviceIDFailures)
{
    bus.Describe("bus\n" + Printer(513, "A", "  fail open\n") + Printer(514, "B", "  fail control\n") +
                 Printer(515, "C", "  fail detach\n") + FakeBus::Printer(516, "", "  id-hex 0008ffff\n"));
    const auto devices = Discover();
    ASSERT_EQ(devices.size(), 4u);
    // Not opened: the fallback ID.
    EXPECT_EQ(devices[0].DeviceID(), Kelpwood::FallbackDeviceID);
    EXPECT_EQ(devices[0].MakeAndModel(), "KORVANE Barcode Printer");
    EXPECT_EQ(LogCount("Error: Unable to query device: fake libusb: open refused"), 2u);
    // The request failed: an empty ID.
    EXPECT_EQ(devices[1].DeviceID(), "");
    EXPECT_EQ(devices[1].MakeAndModel(), "KORVANE Barcode Printer");
    // No kernel driver to detach: logged once, and the handle is used all the same.
    EXPECT_EQ(devices[2].MakeAndModel(), "KORVANE C");
    EXPECT_EQ(LogCount("Error: Unable to detach kernel driver: fake libusb: detach refused"), 1u);
    // A length of 8 with bytes that are no text.
    EXPECT_EQ(devices[3].DeviceID(), "\xff\xff");
}

TEST_F(USBLayerTest, CopiesTheJobInChunks)
{
    bus.Describe("bus\n" + Printer(513, "A"));
    std::string job(8192, '\0');
    for (size_t i = 0; i < job.size(); ++i)
        job[i] = static_cast<char>(i * 7 + i / 256);
    const TransferResult result = Write("zav://144397762564194304/?p=513", job);
    EXPECT_EQ(result.bytesWritten, 8192u);
    EXPECT_TRUE(result.complete);
    EXPECT_TRUE(bus.Captured() == job);
    EXPECT_EQ(bus.Calls(), (std::vector<std::string>{"open 1", "detach 1 0", "set-configuration 1 1", "claim 1 0",
                                                     "bulk-write 1 1 4096 0", "bulk-write 1 1 4096 0", "release 1 0",
                                                     "close 1"}));
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"Debug: Write endpoint is: 1", "Debug: Read 4096 bytes...",
                                                    "Debug: Attempting to write 4096 bytes...",
                                                    "Debug: Wrote 4096 bytes...", "Debug: Read 4096 bytes...",
                                                    "Debug: Attempting to write 4096 bytes...",
                                                    "Debug: Wrote 4096 bytes...", "Debug: Read 0 bytes..."}));
}

TEST_F(USBLayerTest, ShortWritesAreCarriedOn)
{
    bus.Describe("bus\n" + Printer(513, "A", "  write-max 1000\n"));
    const std::string job(5000, 'x');
    const TransferResult result = Write("zav://144397762564194304/?p=513", job);
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.bytesWritten, 5000u);
    EXPECT_EQ(bus.Captured(), job);
    EXPECT_EQ(LogCount("Debug: Attempting to write 96 bytes..."), 1u);  // 4096 = 4 x 1000 + 96
}

TEST_F(USBLayerTest, EmptyJob)
{
    bus.Describe("bus\n" + Printer(513, "A"));
    const TransferResult result = Write("zav://144397762564194304/?p=513", "");
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.bytesWritten, 0u);
    EXPECT_EQ(bus.Captured(), "");
}

// A failed write stops the copy: nothing after it reaches the printer, and the result
// says so.
TEST_F(USBLayerTest, FailedWriteStopsTheCopy)
{
    bus.Describe("bus\n" + Printer(513, "A", "  write-fails-after 5000\n"));
    const std::string job(12000, 'y');
    const TransferResult result = Write("zav://144397762564194304/?p=513", job);
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.bytesWritten, 5000u);
    EXPECT_EQ(bus.Captured(), job.substr(0, 5000));
    EXPECT_EQ(LogCount("Critical: Unable to write data to USB device: fake libusb: bulk write refused"), 1u);
    const auto calls = bus.Calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("bulk-write", 0) == 0; }),
              3);  // 4096, then 904 of the second chunk, then the refused one
    EXPECT_EQ(calls.back(), "close 1");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "release 1 0"), calls.end());
}

TEST_F(USBLayerTest, DeviceRefusals)
{
    struct Case {
        std::string more;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"  fail open\n",
         {"Error: Unable to query device: fake libusb: open refused",
          "Error: Unable to query device: fake libusb: open refused",
          "Critical: Unable to open USB device: fake libusb: open refused"}},
        {"  fail claim\n", {"Critical: Unable to claim USB device interface: fake libusb: claim refused"}},
        // No bulk OUT endpoint: only an IN endpoint and an interrupt OUT one.
        {"  config\n  interface\n  altsetting\n  endpoint 0x81 2\n  endpoint 0x02 3\n",
         {"Debug: Write endpoint is: 0", "Critical: The USB device has no bulk OUT endpoint"}},
        // A printer that takes nothing, or lets the write time out (libusb keeps no text
        // for either): the reason is the time-out, not "No error".
        {"  write-max 0\n",
         {"Debug: Write endpoint is: 1", "Debug: Read 3 bytes...", "Debug: Attempting to write 3 bytes...",
          "Critical: Unable to write data to USB device: USB write timed out"}},
        {"  fail write-timeout\n",
         {"Debug: Write endpoint is: 1", "Debug: Read 3 bytes...", "Debug: Attempting to write 3 bytes...",
          "Critical: Unable to write data to USB device: USB write timed out"}},
    };
    for (const Case& c : cases) {
        bus.Describe("bus\n" + Printer(513, "A", c.more));
        log.str("");
        const TransferResult result = Write("zav://0/?p=513", "job");
        EXPECT_FALSE(result.complete) << c.more;
        EXPECT_EQ(result.bytesWritten, 0u);
        EXPECT_EQ(bus.Captured(), "");
        EXPECT_EQ(LogLines(), c.lines) << c.more;
    }
}

// The configuration is set before the copy; its failure is logged and the copy goes on.
TEST_F(USBLayerTest, FailedConfigurationIsLogged)
{
    bus.Describe("bus\n" + Printer(513, "A", "  fail set-configuration\n"));
    EXPECT_TRUE(Write("zav://0/?p=513", "abc").complete);
    EXPECT_EQ(LogCount("Error: Unable to set device configuration: Input/output error (USB: fake libusb: "
                       "set-configuration refused)"),
              1u);
    EXPECT_EQ(bus.Captured(), "abc");
}

// The printer must sit at the URI's port path (any, for host 0) and have the URI's
// product id, when it names one; otherwise nothing is opened and nothing written.
TEST_F(USBLayerTest, TheURIChoosesThePrinter)
{
    struct Case {
        std::string uri;
        std::string firstCall;  // the device the job went to; empty: none
    };
    const std::vector<Case> cases = {
        {"zav://144681436564160512/?p=515", "open 3"},
        {"zav://144398862075822080/?p=514", "open 2"},
        // Host 0: the first accepted printer with that product id.
        {"zav://0/?p=513", "open 1"},
        {"zav://0/?p=515", "open 3"},
        {"zav://0/?p=999", ""},
        // No p=: no product condition, the first accepted printer at the path.
        {"zav://0/", "open 1"},
        {"zav://144398862075822080/", "open 2"},
        {"zav://144681436564160512/?x=513", "open 3"},
        {"zav://144396663052566528/", ""},  // bus 1, device 0: no printer there
        // The right port, another product id: not this printer.
        {"zav://144398862075822080/?p=513", ""},
        {"zav://144398862075822080/?p=1", ""},
        // Only the all-zero path means any printer: a path with byte 0 cleared names none.
        {"zav://562949953421312/?p=514", ""},     // {0, 2, 0, ...}
        {"zav://144396663052566528/?p=513", ""},  // bus 1, device 0
        {"zav://144681436564160513/?p=515", ""},  // a byte past the device number
    };
    for (const Case& c : cases) {
        bus.Describe("bus\n" + Printer(513, "A") + Printer(514, "B") + "bus\n" + Printer(515, "C"));
        std::filesystem::remove(bus.File().parent_path() / "calls.txt");
        std::filesystem::remove(bus.File().parent_path() / "capture.bin");
        log.str("");
        const TransferResult result = Write(c.uri, "data");
        EXPECT_EQ(result.complete, !c.firstCall.empty()) << c.uri;
        if (!c.firstCall.empty()) {
            ASSERT_FALSE(bus.Calls().empty());
            EXPECT_EQ(bus.Calls().front(), c.firstCall) << c.uri;
            EXPECT_EQ(bus.Captured(), "data");
        } else {
            EXPECT_TRUE(bus.Calls().empty()) << c.uri;
            EXPECT_EQ(bus.Captured(), "") << c.uri;
            EXPECT_EQ(LogLines(), std::vector<std::string>{"Error: No printer is attached at " + c.uri}) << c.uri;
        }
    }
    // Unusable URIs are refused before libusb is asked anything.
    std::filesystem::remove(bus.File().parent_path() / "calls.txt");
    for (const char* uri : {"zav://nonsense/?p=513", "zav://99999999999999999999/?p=513", "zav://0/?p=513&p=513",
                            "zav://144397762564194304/?p=x", "zav://0/?p="})
        EXPECT_THROW(Write(uri, "data"), Kelpwood::DeviceURIException) << uri;
    EXPECT_TRUE(bus.Calls().empty());
}

// read(2) tells the end of the input from a failed read: a folder or a closed descriptor
// is no job, however it ends, and nothing reaches the printer.
TEST_F(USBLayerTest, UnreadableInput)
{
    bus.Describe("bus\n" + Printer(513, "A"));
    const int folder = ::open(dir.Path().c_str(), O_RDONLY);
    ASSERT_GE(folder, 0);
    TransferResult result = WriteFrom("zav://0/?p=513", folder);
    ::close(folder);
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(LogCount("Error: Unable to read the print job: Is a directory"), 1u);
    EXPECT_EQ(LogCount("Debug: Write endpoint is: 1"), 1u);  // the printer was claimed first

    log.str("");
    std::filesystem::remove(bus.File().parent_path() / "calls.txt");
    result = WriteFrom("zav://0/?p=513", folder);  // closed now
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(LogLines(), std::vector<std::string>{"Error: Unable to read the print job: Bad file descriptor"});
    EXPECT_TRUE(bus.Calls().empty());  // found before any device was opened
    EXPECT_EQ(bus.Captured(), "");
}

// A pipe that delivers the job in small pieces still gives whole 4096-byte chunks.
TEST_F(USBLayerTest, PipeInputInWholeChunks)
{
    bus.Describe("bus\n" + Printer(513, "A"));
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    std::string job;
    for (int i = 0; i < 10000; ++i)
        job.push_back(static_cast<char>(i % 253));
    std::thread writer([&] {
        for (size_t at = 0; at < job.size(); at += 700) {
            const size_t n = std::min<size_t>(700, job.size() - at);
            if (::write(pipeEnds[1], job.data() + at, n) != static_cast<ssize_t>(n))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::close(pipeEnds[1]);
    });
    const TransferResult result = WriteFrom("zav://0/?p=513", pipeEnds[0]);
    writer.join();
    ::close(pipeEnds[0]);
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.bytesWritten, job.size());
    EXPECT_TRUE(bus.Captured() == job);
    std::vector<std::string> writes;
    for (const std::string& call : bus.Calls())
        if (call.rfind("bulk-write", 0) == 0)
            writes.push_back(call);
    EXPECT_EQ(writes, (std::vector<std::string>{"bulk-write 1 1 4096 0", "bulk-write 1 1 4096 0", "bulk-write 1 1 1808 0"}));
}

// A job file that cannot seek (a named pipe) is not opened again for the next copy: the
// first copy is sent, and what a later writer puts in the pipe is no copy of the job.
TEST_F(USBLayerTest, CopiesOfAFileThatCannotSeek)
{
    bus.Describe("bus\n" + Printer(513, "A"));
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string job(5000, 'f');
    std::thread writer([&] {
        for (int copy = 0; copy < 2; ++copy) {
            // The second writer waits until the printer has the first copy, so the reader
            // has seen the end of it before the pipe has a writer again.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (copy > 0 && bus.Captured().size() < job.size() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            if (fd < 0)
                return;
            const bool whole = ::write(fd, job.data(), job.size()) == static_cast<ssize_t>(job.size());
            ::close(fd);
            if (!whole)
                return;
        }
    });
    Kelpwood::JobInput input(fifo, 2);
    const TransferResult result = Kelpwood::WriteToDeviceAtURI(DeviceDescription(URI("zav://0/?p=513", -1)), input);
    writer.join();
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.bytesWritten, job.size());
    EXPECT_TRUE(bus.Captured() == job);
    EXPECT_EQ(LogCount(std::string("Error: Unable to read the print job again for copy 2: ") + std::strerror(ESPIPE)),
              1u);
}

// 300 devices on one bus: numbering stops at 255 instead of wrapping to a path a printer
// already has.
TEST_F(USBLayerTest, DeviceNumbersDoNotWrap)
{
    std::string statements = "bus\n" + Printer(513, "first");
    for (int i = 0; i < 255; ++i)
        statements += kHub;
    statements += Printer(514, "wrapped");
    bus.Describe(statements);
    const auto devices = Discover();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].Uri().ToString(), "zav://144397762564194304/?p=513");
    EXPECT_EQ(LogCount("Error: More than 255 USB devices: the rest are not looked at"), 1u);

    std::string busses;
    for (int i = 0; i < 256; ++i)
        busses += "bus\n";
    bus.Describe(busses + Printer(513, "late"));
    EXPECT_TRUE(Discover().empty());
    EXPECT_EQ(LogCount("Error: More than 255 USB busses: the rest are not looked at"), 1u);
}

TEST_F(USBLayerTest, EndpointSearch)
{
    struct Case {
        const char* name;
        std::string descriptors;
        unsigned endpoint;
    };
    const std::vector<Case> cases = {
        {"default", "", 1},
        {"last bulk OUT of two alternate settings",
         "  config\n  interface\n  altsetting\n  endpoint 0x01 2\n  altsetting\n  endpoint 0x82 2\n  endpoint 0x03 2\n",
         3},
        {"over configurations and interfaces",
         "  config\n  interface\n  altsetting\n  endpoint 0x05 2\n  config\n  interface\n  altsetting\n"
         "  interface\n  altsetting\n  endpoint 0x06 0x42\n",
         6},
        {"isochronous, interrupt and control OUT are no bulk",
         "  config\n  interface\n  altsetting\n  endpoint 0x01 1\n  endpoint 0x02 3\n  endpoint 0x00 0\n", 0},
        {"no configuration", "  configs 0\n", 0},
        // What libusb gives for a device that reports more than it keeps: a count, no array.
        {"configurations without array", "  configs 9\n", 0},
        {"interfaces without array", "  config\n  interfaces 33\n  config\n  interface\n  altsetting\n  endpoint 7 2\n",
         7},
        {"endpoints without array",
         "  config\n  interface\n  altsetting\n  endpoint 4 2\n  altsetting\n  endpoints 33\n", 4},
        {"interface without settings", "  config\n  interface\n", 0},
    };
    for (const Case& c : cases) {
        bus.Describe("bus\n" + Printer(513, "A", c.descriptors));
        const Kelpwood::USBContext context;
        std::vector<Kelpwood::USBDevice> devices;
        ASSERT_TRUE(Kelpwood::WalkBusses(context, Kelpwood::AcceptedUSBIDs, devices, Kelpwood::USBPortPath{}));
        ASSERT_EQ(devices.size(), 1u) << c.name;
        EXPECT_EQ(devices[0].FindWriteEndpoint(), c.endpoint) << c.name;
    }
}

TEST_F(USBLayerTest, MovedDevicesCloseOnce)
{
    bus.Describe("bus\n" + Printer(513, "A"));
    {
        const Kelpwood::USBContext context;
        std::vector<Kelpwood::USBDevice> devices;
        ASSERT_TRUE(Kelpwood::WalkBusses(context, Kelpwood::AcceptedUSBIDs, devices, Kelpwood::USBPortPath{}));
        ASSERT_EQ(devices[0].Open(), 0);
        Kelpwood::USBDevice moved(std::move(devices[0]));
        Kelpwood::USBDevice assigned = std::move(moved);
        EXPECT_EQ(assigned.Open(), 0);  // still open: no second usb_open
    }
    EXPECT_EQ(bus.Calls(), (std::vector<std::string>{"open 1", "detach 1 0", "close 1"}));
}

}  // namespace
