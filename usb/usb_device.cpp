#include "usb/usb_device.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <utility>

#include "common/logger.h"
#include "usb/device_id.h"

namespace Kelpwood {

namespace {

// GET_DEVICE_ID of the USB printer class: device to host, class, interface.
constexpr int kDeviceIDRequestType = 0xA1;
constexpr int kDeviceIDRequest = 0;
constexpr size_t kDeviceIDBufferSize = 1024;
constexpr int kInterface = 0;

// A critical line, then libusb's own text for the last failure on a line of its own.
void LogCriticalWithReason(const char* message)
{
    Logger::Critical() << message << std::endl;
    Logger::Critical() << usb_strerror() << std::endl;
}

}  // namespace

USBContext::USBContext()
{
    usb_init();
    usb_set_debug(0);
    usb_find_busses();
    usb_find_devices();
}

bool IsBulkOutEndpoint(const usb_endpoint_descriptor& endpoint)
{
    return (endpoint.bmAttributes & 3) == USB_ENDPOINT_TYPE_BULK && (endpoint.bEndpointAddress & 0x80) == 0;
}

USBDevice::USBDevice(struct usb_device* device, const USBPortPath& path) : device_(device), path_(path) {}

USBDevice::USBDevice(USBDevice&& other) noexcept
    : device_(std::exchange(other.device_, nullptr)), handle_(std::exchange(other.handle_, nullptr)),
      path_(other.path_)
{
}

USBDevice& USBDevice::operator=(USBDevice&& other) noexcept
{
    if (this != &other) {
        Close();
        device_ = std::exchange(other.device_, nullptr);
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = other.path_;
    }
    return *this;
}

USBDevice::~USBDevice()
{
    Close();
}

int USBDevice::Open()
{
    if (handle_)
        return 0;
    handle_ = usb_open(device_);
    if (!handle_) {
        Logger::Error() << "Unable to query device: " << usb_strerror() << std::endl;
        return -1;
    }
    if (usb_detach_kernel_driver_np(handle_, kInterface) < 0)
        Logger::Error() << "Unable to detach kernel driver: " << usb_strerror() << std::endl;
    return 0;
}

void USBDevice::Close()
{
    if (handle_) {
        usb_close(handle_);
        handle_ = nullptr;
    }
}

int USBDevice::SetConfiguration(uint8_t value)
{
    const int opened = Open();
    if (opened != 0)
        return opened;
    const int result = usb_set_configuration(handle_, value);
    if (result < 0) {
        const int error = errno;
        Logger::Error() << "Unable to set device configuration: " << std::strerror(error) << " (USB: " << usb_strerror()
                        << ")" << std::endl;
    }
    return result;
}

std::string USBDevice::ReadDeviceID()
{
    if (Open() != 0)
        return FallbackDeviceID;
    // Zeroed first, so a failed request reads as an empty ID.
    std::array<uint8_t, kDeviceIDBufferSize> buffer{};
    usb_control_msg(handle_, kDeviceIDRequestType, kDeviceIDRequest, 0, 0, reinterpret_cast<char*>(buffer.data()),
                    static_cast<int>(buffer.size()), TimeoutMilliseconds);
    return DeviceIDFromAnswer(buffer.data(), buffer.size());
}

std::string USBDevice::MakeAndModel()
{
    return MakeAndModelFromDeviceID(ReadDeviceID());
}

uint8_t USBDevice::FindWriteEndpoint() const
{
    uint8_t address = 0;
    if (!device_ || !device_->config)
        return address;
    for (unsigned c = 0; c < device_->descriptor.bNumConfigurations; ++c) {
        const usb_config_descriptor& config = device_->config[c];
        if (!config.interface)
            continue;
        for (unsigned i = 0; i < config.bNumInterfaces; ++i) {
            const usb_interface& interface = config.interface[i];
            if (!interface.altsetting || interface.num_altsetting <= 0)
                continue;
            for (int a = 0; a < interface.num_altsetting; ++a) {
                const usb_interface_descriptor& setting = interface.altsetting[a];
                if (!setting.endpoint)
                    continue;
                for (unsigned e = 0; e < setting.bNumEndpoints; ++e) {
                    if (IsBulkOutEndpoint(setting.endpoint[e]))
                        address = setting.endpoint[e].bEndpointAddress;
                }
            }
        }
    }
    return address;
}

bool USBDevice::BuildDeviceURI(URI& uri) const
{
    uri = URI(DeviceURIText(path_, device_->descriptor.idProduct), -1);
    return true;
}

TransferResult USBDevice::WriteStream(std::istream& in)
{
    TransferResult result;
    if (Open() != 0) {
        LogCriticalWithReason("Unable to open USB device:");
        return result;
    }
    if (usb_claim_interface(handle_, kInterface) != 0) {
        LogCriticalWithReason("Unable to claim USB device interface");
        return result;
    }
    const uint8_t endpoint = FindWriteEndpoint();
    Logger::Debug() << "Write endpoint is: " << static_cast<unsigned>(endpoint) << std::endl;
    bool failed = false;
    if (endpoint == 0) {
        Logger::Critical() << "The USB device has no bulk OUT endpoint" << std::endl;
        failed = true;
    }

    std::array<char, ChunkSize> buffer;
    while (!failed && in.good()) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        int left = static_cast<int>(in.gcount());
        Logger::Debug() << "Read " << left << " bytes..." << std::endl;
        const char* position = buffer.data();
        while (left > 0) {
            Logger::Debug() << "Attempting to write " << left << " bytes..." << std::endl;
            int written = usb_bulk_write(handle_, endpoint, position, left, TimeoutMilliseconds);
            if (written <= 0) {
                LogCriticalWithReason("Unable to write data to USB device: ");
                failed = true;
                break;
            }
            written = std::min(written, left);
            Logger::Debug() << "Wrote " << written << " bytes..." << std::endl;
            left -= written;
            position += written;
            result.bytesWritten += static_cast<uint64_t>(written);
        }
    }
    usb_release_interface(handle_, kInterface);
    result.complete = !failed && in.eof() && !in.bad();
    return result;
}

}  // namespace Kelpwood
