/*
 * Stands in for libusb-0.1 and syslog by reading a text description of buses and devices and
 * answering calls from it. Each usb_find_busses parses the description into a Description, builds
 * libusb's linked structures from it in a new Scan, and appends that Scan to Scans(); the last
 * Scan is the one every later call consults. A usb_dev_handle points at the FakeDevice behind the
 * opened device, and the device calls record a line, may refuse through Refuse and LastError, and
 * update the device's byte count. So usb_find_busses must run before any device from its list is
 * opened.
 */
#include "fakes/fake_usb.h"

#include <dlfcn.h>
#include <syslog.h>
#include <unistd.h>
#include <usb.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One alternate setting; BuildDevice copies its endpoints into the scan's own storage unless
// nullEndpoints was set by an "endpoints N" statement.
struct FakeSetting {
    std::vector<usb_endpoint_descriptor> endpoints;
    int nullEndpoints = -1;  // >= 0: claimed count with no array
};
struct FakeInterface {
    std::vector<FakeSetting> settings;
};
struct FakeConfig {
    std::vector<FakeInterface> interfaces;
    // -1 uses the interfaces vector; 0 or more comes from "interfaces N" and gives that count with
    // a null interface array.
    int nullInterfaces = -1;
};

struct FakeDevice {
    int number = 0;
    uint16_t vendor = 0, product = 0;
    std::vector<FakeConfig> configs;
    // Set by "config" and by "configs", so ReadDescription adds no default configuration to this
    // device.
    bool explicitConfigs = false;
    // -1 uses the configs vector; 0 or more comes from "configs N" and gives that count with a
    // null config array.
    int nullConfigs = -1;
    // Raw reply bytes for every control request, cut to the caller's buffer size.
    std::string idAnswer;
    bool failOpen = false, failDetach = false, failClaim = false, failConfiguration = false, failControl = false,
         failWrite = false, writeTimeout = false;
    // -1 means no limit; otherwise a write is refused once written reaches this value, and the
    // write that would cross it is trimmed to end exactly there.
    long long writeFailsAfter = -1;
    long long writeMax = -1;
    long long writeStall = -1;  // milliseconds; -1: none
    bool writeBlock = false;
    // Bytes taken across all handles of this device in this scan; a later scan starts again at 0.
    long long written = 0;
};

// An empty path means that kind of output is not recorded.
struct Description {
    std::string capture, calls, count, syslog;
    bool noBusses = false;
    std::vector<std::vector<FakeDevice>> busses;
};

// What one usb_find_busses built: libusb's structures and the storage behind them. Every
// scan is kept to the end of the process, as libusb keeps its lists.
struct Scan {
    // Owns the FakeDevices that byDevice and open handles point to; its vectors are not changed
    // after parsing, so those pointers stay valid.
    Description description;
    // Deques keep element addresses on emplace_back, so the next/prev links and descriptor
    // pointers made earlier survive later insertions.
    std::deque<usb_bus> busses;
    std::deque<struct usb_device> devices;
    // Each vector is created at its final size and never resized, so the data() pointers stored in
    // libusb's descriptors stay valid.
    std::deque<std::vector<usb_config_descriptor>> configArrays;
    std::deque<std::vector<usb_interface>> interfaceArrays;
    std::deque<std::vector<usb_interface_descriptor>> settingArrays;
    std::deque<std::vector<usb_endpoint_descriptor>> endpointArrays;
    std::vector<FakeDevice*> byDevice;  // parallel to devices
};

std::vector<std::unique_ptr<Scan>>& Scans()
{
    static std::vector<std::unique_ptr<Scan>> scans;
    return scans;
}

// Holds the text of the latest refusal ("No error" before any); usb_strerror hands out this
// buffer, so its contents change with the next refusal.
std::string& LastError()
{
    static std::string error = "No error";
    return error;
}

// Base 0 takes decimal or 0x-hex, e.g. "0x10" gives 16; text with no number gives 0.
long long Number(const std::string& word)
{
    return std::strtoll(word.c_str(), nullptr, 0);
}

// Malformed descriptions and failed output files end the process, so a test cannot pass on a
// half-read bus.
void Fail(const char* what)
{
    std::fprintf(stderr, "fake libusb: %s\n", what);
    std::abort();
}

// Statements apply to the most recent device of the most recent bus; a "bus" line followed by a
// device statement with no device in between fails here.
FakeDevice& CurrentDevice(Description& d)
{
    if (d.busses.empty() || d.busses.back().empty())
        Fail("a device statement before any device");
    return d.busses.back().back();
}
FakeConfig& CurrentConfig(Description& d)
{
    FakeDevice& device = CurrentDevice(d);
    if (device.configs.empty())
        Fail("an interface statement before any config");
    return device.configs.back();
}
FakeInterface& CurrentInterface(Description& d)
{
    FakeConfig& config = CurrentConfig(d);
    if (config.interfaces.empty())
        Fail("an altsetting statement before any interface");
    return config.interfaces.back();
}
FakeSetting& CurrentSetting(Description& d)
{
    FakeInterface& interface = CurrentInterface(d);
    if (interface.settings.empty())
        Fail("an endpoint statement before any altsetting");
    return interface.settings.back();
}

// Reads two hex digits per byte and drops an odd last digit: "a1ff0" gives the bytes 0xa1 and
// 0xff.
std::string HexBytes(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16)));
    return bytes;
}

// Other fields stay zero; every endpoint reports a 512-byte maximum packet size.
usb_endpoint_descriptor Endpoint(uint8_t address, uint8_t attributes)
{
    usb_endpoint_descriptor endpoint{};
    endpoint.bLength = USB_DT_ENDPOINT_SIZE;
    endpoint.bDescriptorType = USB_DT_ENDPOINT;
    endpoint.bEndpointAddress = address;
    endpoint.bmAttributes = attributes;
    endpoint.wMaxPacketSize = 512;
    return endpoint;
}

// Returns false only when the file cannot be opened; any unknown or misplaced statement aborts
// through Fail.
bool ReadDescription(const char* path, Description& d)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    // Counts across all buses, so device numbers run on from 1 in file order regardless of bus.
    int devices = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string keyword, a, b;
        words >> keyword;
        if (keyword.empty() || keyword[0] == '#')
            continue;
        if (keyword == "capture") {
            words >> d.capture;
        } else if (keyword == "calls") {
            words >> d.calls;
        } else if (keyword == "count") {
            words >> d.count;
        } else if (keyword == "syslog") {
            words >> d.syslog;
        } else if (keyword == "no-busses") {
            d.noBusses = true;
        } else if (keyword == "bus") {
            d.busses.emplace_back();
        } else if (keyword == "device") {
            if (d.busses.empty())
                Fail("a device before any bus");
            words >> a >> b;
            FakeDevice device;
            device.number = ++devices;
            device.vendor = static_cast<uint16_t>(Number(a));
            device.product = static_cast<uint16_t>(Number(b));
            d.busses.back().push_back(device);
        } else if (keyword == "config") {
            FakeDevice& device = CurrentDevice(d);
            device.explicitConfigs = true;
            device.configs.emplace_back();
        } else if (keyword == "interface") {
            CurrentConfig(d).interfaces.emplace_back();
        } else if (keyword == "altsetting") {
            CurrentInterface(d).settings.emplace_back();
        } else if (keyword == "endpoint") {
            words >> a >> b;
            CurrentSetting(d).endpoints.push_back(
                Endpoint(static_cast<uint8_t>(Number(a)), static_cast<uint8_t>(Number(b))));
        } else if (keyword == "configs") {
            words >> a;
            FakeDevice& device = CurrentDevice(d);
            device.explicitConfigs = true;
            device.nullConfigs = static_cast<int>(Number(a));
        } else if (keyword == "interfaces") {
            words >> a;
            CurrentConfig(d).nullInterfaces = static_cast<int>(Number(a));
        } else if (keyword == "endpoints") {
            words >> a;
            CurrentSetting(d).nullEndpoints = static_cast<int>(Number(a));
        } else if (keyword == "id") {
            // Takes the rest of the line after the keyword, blanks included, instead of the next
            // word.
            const size_t start = line.find("id ") + 3;
            const std::string text = line.substr(start);
            // The length prefix is big-endian and counts its own two bytes: "id MFG:X;" has 6 text
            // bytes, so the answer starts 0x00, 0x08.
            const size_t length = text.size() + 2;
            CurrentDevice(d).idAnswer =
                std::string(1, static_cast<char>(length >> 8)) + static_cast<char>(length & 0xFF) + text;
        } else if (keyword == "id-hex") {
            words >> a;
            CurrentDevice(d).idAnswer = HexBytes(a);
        } else if (keyword == "fail") {
            words >> a;
            FakeDevice& device = CurrentDevice(d);
            if (a == "open") device.failOpen = true;
            else if (a == "detach") device.failDetach = true;
            else if (a == "claim") device.failClaim = true;
            else if (a == "set-configuration") device.failConfiguration = true;
            else if (a == "control") device.failControl = true;
            else if (a == "write") device.failWrite = true;
            else if (a == "write-timeout") device.writeTimeout = true;
            else Fail("unknown failure");
        } else if (keyword == "write-fails-after") {
            words >> a;
            CurrentDevice(d).writeFailsAfter = Number(a);
        } else if (keyword == "write-stall") {
            words >> a;
            CurrentDevice(d).writeStall = Number(a);
        } else if (keyword == "write-block") {
            CurrentDevice(d).writeBlock = true;
        } else if (keyword == "write-max") {
            words >> a;
            CurrentDevice(d).writeMax = Number(a);
        } else {
            Fail(("unknown statement: " + keyword).c_str());
        }
    }
    // Adds the default single configuration after parsing, since only now is it known which
    // devices gave none.
    for (auto& bus : d.busses) {
        for (FakeDevice& device : bus) {
            if (device.explicitConfigs)
                continue;
            FakeSetting setting;
            setting.endpoints = {Endpoint(0x01, USB_ENDPOINT_TYPE_BULK), Endpoint(0x82, USB_ENDPOINT_TYPE_BULK)};
            FakeInterface interface;
            interface.settings.push_back(setting);
            FakeConfig config;
            config.interfaces.push_back(interface);
            device.configs.push_back(config);
        }
    }
    return true;
}

// libusb's structures for one device of the description.
void BuildDevice(Scan& scan, usb_bus& bus, FakeDevice& fake, struct usb_device* previous)
{
    // memset zeroes the links and pointers, so the last device of a bus ends with next null and a
    // device with nullConfigs keeps config null.
    struct usb_device& device = scan.devices.emplace_back();
    std::memset(&device, 0, sizeof device);
    // The device number as three digits, e.g. device 7 is "007".
    std::snprintf(device.filename, sizeof device.filename, "%03d", fake.number);
    device.bus = &bus;
    device.devnum = static_cast<uint8_t>(fake.number);
    device.descriptor.bLength = USB_DT_DEVICE_SIZE;
    device.descriptor.bDescriptorType = USB_DT_DEVICE;
    device.descriptor.idVendor = fake.vendor;
    device.descriptor.idProduct = fake.product;
    // Pushed before any early return so byDevice stays index-parallel to devices for every device.
    scan.byDevice.push_back(&fake);
    if (previous) {
        previous->next = &device;
        device.prev = previous;
    } else {
        bus.devices = &device;
    }
    if (fake.nullConfigs >= 0) {
        device.descriptor.bNumConfigurations = static_cast<uint8_t>(fake.nullConfigs);
        return;
    }
    device.descriptor.bNumConfigurations = static_cast<uint8_t>(fake.configs.size());
    auto& configs = scan.configArrays.emplace_back(fake.configs.size());
    for (size_t c = 0; c < fake.configs.size(); ++c) {
        const FakeConfig& fakeConfig = fake.configs[c];
        usb_config_descriptor& config = configs[c];
        config.bLength = USB_DT_CONFIG_SIZE;
        config.bDescriptorType = USB_DT_CONFIG;
        // Configuration values start at 1, while interface and setting numbers below start at 0.
        config.bConfigurationValue = static_cast<uint8_t>(c + 1);
        if (fakeConfig.nullInterfaces >= 0) {
            config.bNumInterfaces = static_cast<uint8_t>(fakeConfig.nullInterfaces);
            // Leaves config.interface null with the claimed count.
            continue;
        }
        config.bNumInterfaces = static_cast<uint8_t>(fakeConfig.interfaces.size());
        auto& interfaces = scan.interfaceArrays.emplace_back(fakeConfig.interfaces.size());
        config.interface = interfaces.data();
        for (size_t i = 0; i < fakeConfig.interfaces.size(); ++i) {
            const FakeInterface& fakeInterface = fakeConfig.interfaces[i];
            auto& settings = scan.settingArrays.emplace_back(fakeInterface.settings.size());
            interfaces[i].num_altsetting = static_cast<int>(settings.size());
            interfaces[i].altsetting = settings.data();
            for (size_t a = 0; a < settings.size(); ++a) {
                const FakeSetting& fakeSetting = fakeInterface.settings[a];
                usb_interface_descriptor& setting = settings[a];
                setting.bLength = USB_DT_INTERFACE_SIZE;
                setting.bDescriptorType = USB_DT_INTERFACE;
                setting.bInterfaceNumber = static_cast<uint8_t>(i);
                setting.bAlternateSetting = static_cast<uint8_t>(a);
                if (fakeSetting.nullEndpoints >= 0) {
                    setting.bNumEndpoints = static_cast<uint8_t>(fakeSetting.nullEndpoints);
                    continue;
                }
                auto& endpoints = scan.endpointArrays.emplace_back(fakeSetting.endpoints);
                setting.bNumEndpoints = static_cast<uint8_t>(endpoints.size());
                setting.endpoint = endpoints.data();
            }
        }
    }
    // Set only for devices with a configs array; the early return above keeps it null.
    device.config = configs.data();
}

// Only the newest scan is consulted, so a device pointer from an earlier scan is unknown to
// Lookup.
Scan* Current()
{
    return Scans().empty() ? nullptr : Scans().back().get();
}

FakeDevice* Lookup(const struct usb_device* device)
{
    Scan* scan = Current();
    if (!scan)
        return nullptr;
    for (size_t i = 0; i < scan->devices.size(); ++i)
        if (&scan->devices[i] == device)
            return scan->byDevice[i];
    return nullptr;
}

// Opens and closes the file for each line, so recorded calls survive an abort or a killed process;
// a file that cannot be opened is skipped silently.
void Record(const std::string& line)
{
    Scan* scan = Current();
    if (!scan || scan->description.calls.empty())
        return;
    if (FILE* file = std::fopen(scan->description.calls.c_str(), "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

// On EINTR nanosleep leaves the remaining time in left, so the loop sleeps only the rest: 1500 ms
// becomes 1 s plus 500000000 ns.
void Sleep(long long milliseconds)
{
    timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// A failed call: libusb-0.1 answers a negative errno and keeps a text for usb_strerror.
int Refuse(const std::string& what)
{
    LastError() = "fake libusb: " + what + " refused";
    errno = EIO;
    return -EIO;
}

}  // namespace

// Completes the handle type that usb.h leaves opaque; usb_open allocates it and usb_close deletes
// it.
struct usb_dev_handle {
    FakeDevice* device;
};

extern "C" {

void usb_init(void) {}

void usb_set_debug(int) {}

// Pushes a scan even with no readable file or with no-busses, so later calls see an empty list
// instead of an older one; returns the bus count.
int usb_find_busses(void)
{
    auto scan = std::make_unique<Scan>();
    const char* path = std::getenv(ZAV_FAKE_USB_BUS_VARIABLE);
    if (path && ReadDescription(path, scan->description) && !scan->description.noBusses) {
        usb_bus* previous = nullptr;
        for (auto& fakeBus : scan->description.busses) {
            usb_bus& bus = scan->busses.emplace_back();
            std::memset(&bus, 0, sizeof bus);
            // Names and locations follow the 1-based bus position: the second bus is "002" with
            // location 2.
            std::snprintf(bus.dirname, sizeof bus.dirname, "%03zu", scan->busses.size());
            bus.location = static_cast<uint32_t>(scan->busses.size());
            if (previous) {
                previous->next = &bus;
                bus.prev = previous;
            }
            previous = &bus;
            struct usb_device* previousDevice = nullptr;
            for (FakeDevice& fake : fakeBus) {
                BuildDevice(*scan, bus, fake, previousDevice);
                previousDevice = &scan->devices.back();
            }
        }
    }
    const int count = static_cast<int>(scan->busses.size());
    Scans().push_back(std::move(scan));
    return count;
}

// Reports the current scan's device count, not only devices new since the last call.
int usb_find_devices(void)
{
    Scan* scan = Current();
    return scan ? static_cast<int>(scan->devices.size()) : 0;
}

struct usb_bus* usb_get_busses(void)
{
    Scan* scan = Current();
    return (scan && !scan->busses.empty()) ? &scan->busses.front() : nullptr;
}

// An unknown device is refused without a call line; a known one is recorded before failOpen is
// checked, so failing opens still appear.
usb_dev_handle* usb_open(struct usb_device* device)
{
    FakeDevice* fake = Lookup(device);
    if (!fake) {
        Refuse("open of an unknown device");
        return nullptr;
    }
    Record("open " + std::to_string(fake->number));
    if (fake->failOpen) {
        Refuse("open");
        return nullptr;
    }
    return new usb_dev_handle{fake};
}

// Appends "D N" with the device's bytes taken so far, then frees the handle.
int usb_close(usb_dev_handle* handle)
{
    Record("close " + std::to_string(handle->device->number));
    const std::string& count = Current()->description.count;
    if (!count.empty()) {
        FILE* file = std::fopen(count.c_str(), "a");
        if (!file || std::fprintf(file, "%d %lld\n", handle->device->number, handle->device->written) < 0 ||
            std::fclose(file) != 0)
            Fail("cannot write the count file");
    }
    delete handle;
    return 0;
}

// Like the set-configuration and claim calls below, it records first and then refuses only when
// its fail flag is set.
int usb_detach_kernel_driver_np(usb_dev_handle* handle, int interface)
{
    Record("detach " + std::to_string(handle->device->number) + " " + std::to_string(interface));
    return handle->device->failDetach ? Refuse("detach") : 0;
}

int usb_set_configuration(usb_dev_handle* handle, int configuration)
{
    Record("set-configuration " + std::to_string(handle->device->number) + " " + std::to_string(configuration));
    return handle->device->failConfiguration ? Refuse("set-configuration") : 0;
}

int usb_claim_interface(usb_dev_handle* handle, int interface)
{
    Record("claim " + std::to_string(handle->device->number) + " " + std::to_string(interface));
    return handle->device->failClaim ? Refuse("claim") : 0;
}

int usb_release_interface(usb_dev_handle* handle, int interface)
{
    Record("release " + std::to_string(handle->device->number) + " " + std::to_string(interface));
    return 0;
}

// Every parameter goes into the call line; the reply is the device's idAnswer cut to size, and a
// size of 0 or less copies nothing.
int usb_control_msg(usb_dev_handle* handle, int requesttype, int request, int value, int index, char* bytes, int size,
                    int timeout)
{
    char line[128];
    std::snprintf(line, sizeof line, "control %d 0x%02x %d %d %d %d %d", handle->device->number, requesttype, request,
                  value, index, size, timeout);
    Record(line);
    if (handle->device->failControl)
        return Refuse("control");
    const std::string& answer = handle->device->idAnswer;
    // An 8-byte idAnswer read with size 1024 copies and returns 8.
    const size_t n = std::min(answer.size(), static_cast<size_t>(size > 0 ? size : 0));
    std::memcpy(bytes, answer.data(), n);
    return static_cast<int>(n);
}

int usb_bulk_write(usb_dev_handle* handle, int endpoint, const char* bytes, int size, int timeout)
{
    FakeDevice& device = *handle->device;
    const Description& description = Current()->description;
    // Checked here as well so the line is not built when no calls file is named.
    if (!description.calls.empty())
        Record("bulk-write " + std::to_string(device.number) + " " + std::to_string(endpoint) + " " +
               std::to_string(size) + " " + std::to_string(timeout));
    // With write-fails-after 100, 60 already written and a 64-byte write, this passes and taken
    // becomes 40; the next write finds written at 100 and is refused.
    if (device.failWrite || (device.writeFailsAfter >= 0 && device.written >= device.writeFailsAfter))
        return Refuse("bulk write");
    // libusb-0.1 answers a time-out with -ETIMEDOUT and keeps no text for it.
    if (device.writeTimeout)
        return -ETIMEDOUT;
    // A printer that pauses: libusb-0.1 waits up to the time-out, or with 0 for as long as
    // it takes.
    if (device.writeBlock || device.writeStall >= 0) {
        // With stall 2000 and time-out 1000 the call sleeps 1000 ms and takes nothing; with stall
        // 500 it sleeps 500 ms and takes the bytes.
        if (timeout > 0 && (device.writeBlock || device.writeStall > timeout)) {
            Sleep(timeout);
            return -ETIMEDOUT;
        }
        if (device.writeBlock) {
            // Only reached with time-out 0; pause returns after each caught signal, so only a
            // signal that ends the process stops it.
            for (;;)
                ::pause();
        }
        Sleep(device.writeStall);
    }
    // Returning fewer bytes than size makes the caller resend the rest, e.g. write-max 16 on a
    // 64-byte write returns 16.
    long long taken = size;
    if (device.writeMax >= 0)
        taken = std::min(taken, device.writeMax);
    if (device.writeFailsAfter >= 0)
        taken = std::min(taken, device.writeFailsAfter - device.written);
    const std::string& capture = description.capture;
    // Only the bytes taken are captured, so the capture matches what the caller was told was
    // written.
    if (!capture.empty()) {
        FILE* file = std::fopen(capture.c_str(), "ab");
        if (!file || std::fwrite(bytes, 1, static_cast<size_t>(taken), file) != static_cast<size_t>(taken))
            Fail("cannot write the capture file");
        std::fclose(file);
    }
    device.written += taken;
    return static_cast<int>(taken);
}

// Returns the buffer of LastError; the text stays until the next refusal overwrites it.
char* usb_strerror(void)
{
    return LastError().data();
}

// syslog: to the description's "syslog" file when it names one, else to the real syslog.
void vsyslog(int priority, const char* format, va_list arguments)
{
    // Reads the description again for every message, so the syslog path follows the current file;
    // when none is named, dlsym(RTLD_NEXT) finds the next vsyslog in load order.
    Description d;
    const char* path = std::getenv(ZAV_FAKE_USB_BUS_VARIABLE);
    if (!path || !ReadDescription(path, d) || d.syslog.empty()) {
        using Real = void (*)(int, const char*, va_list);
        if (auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "vsyslog")))
            real(priority, format, arguments);
        return;
    }
    va_list copy;
    // The first vsnprintf consumes a va_list, so the length is measured on a copy and arguments
    // stays unused for the real formatting.
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message(static_cast<size_t>(length > 0 ? length : 0), '\0');
    // Size plus one lets vsnprintf write its terminator into the string's own terminating slot.
    std::vsnprintf(message.data(), message.size() + 1, format, arguments);
    FILE* file = std::fopen(d.syslog.c_str(), "a");
    // LOG_PRI drops the facility bits, so only the priority level is written ahead of the length.
    if (!file || std::fprintf(file, "%d %zu\n", LOG_PRI(priority), message.size()) < 0 ||
        std::fwrite(message.data(), 1, message.size(), file) != message.size() || std::fputc('\n', file) == EOF ||
        std::fclose(file) != 0)
        Fail("cannot write the syslog file");
}

void syslog(int priority, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vsyslog(priority, format, arguments);
    va_end(arguments);
}

// What syslog becomes in a build with _FORTIFY_SOURCE.
void __syslog_chk(int priority, int, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vsyslog(priority, format, arguments);
    va_end(arguments);
}

}  // extern "C"
