// The USB device layer over Debian's libusb-0.1, which reads a folder named by
// USB_DEVFS_PATH laid out as Linux's usbfs: one folder per bus, one file per device
// holding its device descriptor and then its configuration descriptors. The library
// parses the descriptors itself, so the walk, the URIs and the endpoint search meet real
// libusb lists, malformed descriptors included. (Opening such a file works; the ioctls
// behind the device ID request, detach and claim do not.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <usb.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/logger.h"
#include "support/temp_dir.h"
#include "usb/bus_walk.h"
#include "usb/device_discovery.h"
#include "usb/port_path.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Kelpwood::DeviceDescription;

constexpr uint16_t kVendor = 0x3A7C;

void Put16(Bytes& b, unsigned v)
{
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

Bytes DeviceDescriptor(uint16_t vendor, uint16_t product, unsigned configurations)
{
    Bytes b = {18, USB_DT_DEVICE};
    Put16(b, 0x0200);
    b.insert(b.end(), {0, 0, 0, 64});
    Put16(b, vendor);
    Put16(b, product);
    Put16(b, 0x0100);
    b.insert(b.end(), {1, 2, 3, static_cast<uint8_t>(configurations)});
    return b;
}

Bytes Endpoint(uint8_t address, uint8_t attributes)
{
    Bytes b = {7, USB_DT_ENDPOINT, address, attributes};
    Put16(b, 512);
    b.push_back(0);
    return b;
}

// An interface descriptor claiming `endpoints` endpoints, followed by `body`.
Bytes Interface(uint8_t number, uint8_t alternate, unsigned endpoints, const Bytes& body)
{
    const uint8_t head[] = {9, USB_DT_INTERFACE, number, alternate, static_cast<uint8_t>(endpoints), 7, 1, 2, 0};
    Bytes b;
    b.reserve(sizeof head + body.size());
    b.insert(b.end(), head, head + sizeof head);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes Config(unsigned interfaces, const Bytes& body)
{
    Bytes b = {9, USB_DT_CONFIG};
    Put16(b, static_cast<unsigned>(9 + body.size()));
    b.insert(b.end(), {static_cast<uint8_t>(interfaces), 1, 0, 0x80, 50});
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// A printer with one configuration, one interface and a bulk OUT and IN endpoint.
Bytes SimplePrinter(uint16_t product)
{
    return Join({DeviceDescriptor(kVendor, product, 1),
                 Config(1, Interface(0, 0, 2, Join({Endpoint(0x01, 2), Endpoint(0x82, 2)})))});
}

class DevfsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("USB_DEVFS_PATH", dir.Path().c_str(), 1);
        Kelpwood::Logger::SetStream(&log);
    }
    void TearDown() override { Kelpwood::Logger::SetStream(&std::cerr); }

    // Adds a device file to the bus folder; returns "bus/file". libusb keeps what it parsed
    // for a file name it has seen before, so every device gets a name of its own.
    std::string AddDevice(const std::string& bus, const Bytes& bytes)
    {
        static int files = 0;
        const std::string name = bus + "/" + std::to_string(++files);
        std::filesystem::create_directories(dir / bus);
        dir.Write(name, std::string(bytes.begin(), bytes.end()));
        return name;
    }

    // The walk's numbering applied to libusb's own lists (busses and devices in list order,
    // devices counted across busses): device file "bus/device" -> expected URI text.
    std::map<std::string, std::string> ExpectedURIs() const
    {
        std::map<std::string, std::string> uris;
        unsigned busNumber = 0, deviceNumber = 0;
        for (usb_bus* bus = usb_get_busses(); bus; bus = bus->next) {
            ++busNumber;
            for (struct usb_device* device = bus->devices; device; device = device->next) {
                ++deviceNumber;
                if (device->descriptor.idVendor != kVendor)
                    continue;
                const Kelpwood::USBPortPath path = {2, static_cast<uint8_t>(busNumber),
                                                    static_cast<uint8_t>(deviceNumber), 0, 0, 0, 0, 0};
                uris[std::string(bus->dirname) + "/" + device->filename] =
                    Kelpwood::DeviceURIText(path, device->descriptor.idProduct);
            }
        }
        return uris;
    }

    // The one accepted device of the walk, for the endpoint search.
    uint8_t WriteEndpointOfOnlyPrinter()
    {
        const Kelpwood::USBContext context;
        std::vector<Kelpwood::USBDevice> devices;
        EXPECT_TRUE(Kelpwood::WalkBusses(context, Kelpwood::AcceptedUSBIDs, devices, Kelpwood::USBPortPath{}));
        EXPECT_EQ(devices.size(), 1u);
        return devices.empty() ? 0xFF : devices[0].FindWriteEndpoint();
    }

    ZavTest::TempDir dir;
    std::ostringstream log;
};

TEST_F(DevfsTest, OnePrinter)
{
    AddDevice("001", SimplePrinter(0x0201));
    std::vector<DeviceDescription> devices;
    ASSERT_TRUE(Kelpwood::DiscoverDevices(devices));
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].Uri().ToString(), "zav://144397762564194304/?p=513");
    // A descriptor file opens, but the GET_DEVICE_ID request fails: an empty ID.
    EXPECT_EQ(devices[0].DeviceID(), "");
    EXPECT_EQ(devices[0].MakeAndModel(), "KORVANE Barcode Printer");
    EXPECT_NE(log.str().find("Error: Unable to detach kernel driver: "), std::string::npos) << log.str();
}

TEST_F(DevfsTest, BussesAndDevicesInLibusbOrder)
{
    AddDevice("001", DeviceDescriptor(0x1D6B, 0x0002, 0));  // a hub
    AddDevice("001", SimplePrinter(0x0201));
    AddDevice("001", SimplePrinter(0x0202));
    AddDevice("002", DeviceDescriptor(0x046D, 0xC31C, 0));  // a keyboard
    AddDevice("002", SimplePrinter(0x020B));
    const std::string unsupported = AddDevice("003", SimplePrinter(0x0200));  // the maker's, not a supported model
    std::vector<DeviceDescription> devices;
    ASSERT_TRUE(Kelpwood::DiscoverDevices(devices));

    std::map<std::string, std::string> expected = ExpectedURIs();
    expected.erase(unsupported);
    ASSERT_EQ(expected.size(), 3u);
    std::set<std::string> wanted, found;
    for (const auto& [file, uri] : expected)
        wanted.insert(uri);
    for (const DeviceDescription& d : devices)
        found.insert(d.Uri().ToString());
    EXPECT_EQ(found, wanted);
    EXPECT_EQ(devices.size(), 3u);
}

TEST_F(DevfsTest, EndpointSearchOverParsedDescriptors)
{
    AddDevice("001",
              Join({DeviceDescriptor(kVendor, 0x0201, 2),
                    Config(1, Join({Interface(0, 0, 1, Endpoint(0x01, 2)),
                                    Interface(0, 1, 2, Join({Endpoint(0x83, 2), Endpoint(0x04, 2)}))})),
                    Config(1, Interface(0, 0, 2, Join({Endpoint(0x05, 3), Endpoint(0x06, 1)})))}));
    EXPECT_EQ(WriteEndpointOfOnlyPrinter(), 4);
}

// Descriptors libusb cannot take whole: the device is still listed, and the search skips
// what libusb left out, null arrays with non-zero counts included.
TEST_F(DevfsTest, MalformedDescriptors)
{
    struct Case {
        const char* name;
        Bytes file;
        uint8_t endpoint;
    };
    Bytes manyEndpoints;
    for (int i = 0; i < 33; ++i)
        manyEndpoints = Join({manyEndpoints, Endpoint(0x01, 2)});
    Bytes lyingLength = Config(1, Interface(0, 0, 1, Endpoint(0x01, 2)));
    lyingLength[2] = 0x60;
    lyingLength[3] = 0xEA;  // 60000 bytes claimed
    const Bytes simple = SimplePrinter(0x0201);
    const std::vector<Case> cases = {
        {"nine configurations",
         Join({DeviceDescriptor(kVendor, 0x0201, 9), Config(1, Interface(0, 0, 1, Endpoint(0x01, 2)))}), 0},
        {"33 interfaces", Join({DeviceDescriptor(kVendor, 0x0201, 1), Config(33, Interface(0, 0, 1, Endpoint(0x01, 2)))}),
         0},
        {"33 endpoints", Join({DeviceDescriptor(kVendor, 0x0201, 1), Config(1, Interface(0, 0, 33, manyEndpoints))}), 0},
        {"no configuration", DeviceDescriptor(kVendor, 0x0201, 0), 0},
        {"configuration cut short", Bytes(simple.begin(), simple.begin() + 30), 0},
        {"total length past the file", Join({DeviceDescriptor(kVendor, 0x0201, 1), lyingLength}), 0},
        {"descriptor of length zero",
         Join({DeviceDescriptor(kVendor, 0x0201, 1), Config(1, Join({Bytes{0, 0}, Interface(0, 0, 1, Endpoint(1, 2))}))}),
         0},
        {"endpoint missing", Join({DeviceDescriptor(kVendor, 0x0201, 1), Config(1, Interface(0, 0, 1, Bytes{}))}), 0},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(dir / "001");
        AddDevice("001", c.file);
        EXPECT_EQ(WriteEndpointOfOnlyPrinter(), c.endpoint) << c.name;
    }
}

// The copy meets libusb's refusal to claim an interface of a file: nothing is written and
// the result says so, with libusb's own reason on the log.
TEST_F(DevfsTest, ClaimRefusedByLibusb)
{
    AddDevice("001", SimplePrinter(0x0201));
    const int job = ::open(dir.Write("job", "label").c_str(), O_RDONLY);
    ASSERT_GE(job, 0);
    const Kelpwood::TransferResult result =
        Kelpwood::WriteToDeviceAtURI(DeviceDescription(Kelpwood::URI("zav://0/?p=513", -1)), job);
    ::close(job);
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.bytesWritten, 0u);
    EXPECT_NE(log.str().find("Critical: Unable to claim USB device interface: could not claim interface 0"),
              std::string::npos)
        << log.str();
}

}  // namespace
