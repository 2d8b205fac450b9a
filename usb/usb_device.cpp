#include "usb/usb_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ostream>
#include <string_view>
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

// One critical line: what failed, ": " and libusb's reason for it.
void LogCriticalWithReason(const char* message, int result)
{
    Logger::Critical() << message << ": " << LogSafe(USBFailureReason(result)) << std::endl;
}

// Fills buffer from fd as far as the input goes: fewer than `size` bytes only at the end
// of the input or on a read error, whose errno is put in `error` (0 otherwise). A read
// that a signal interrupts is tried again.
size_t ReadChunk(int fd, char* buffer, size_t size, int& error)
{
    error = 0;
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, size - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            error = errno;
            break;
        }
    }
    return got;
}

void LogReadFailure(int error)
{
    Logger::Error() << "Unable to read the print job: " << std::strerror(error) << std::endl;
}

// The copy's debug lines. They are held until the next bulk write, a failure or the end
// of the copy, and then handed to the log together in one write: each line whole and in
// order, every one out before the transfer it announces, and one system call of logging
// per chunk instead of one per line. What is held never outgrows one copy's lines, however
// many copies a job asks for.
class CopyLog {
public:
    // "<text><number><rest>" as one debug line, formatted without allocating.
    void Add(std::string_view text, size_t number, std::string_view rest)
    {
        char line[64];
        char* end = std::copy(text.begin(), text.end(), line);
        end = std::to_chars(end, line + sizeof line - rest.size(), number).ptr;
        end = std::copy(rest.begin(), rest.end(), end);
        Logger::AppendLine(pending_, Logger::Level::Debug, std::string_view(line, static_cast<size_t>(end - line)));
    }
    void Flush()
    {
        if (!pending_.empty()) {
            Logger::Write(pending_);
            pending_.clear();
        }
    }

private:
    std::string pending_;
};

// Copies one copy of the job, from fd's position to the end of the input, to the
// endpoint, adding what the printer took to `written`. False after a failed read or write,
// which is logged.
bool CopyOnce(usb_dev_handle* handle, uint8_t endpoint, int fd, std::array<char, USBDevice::ChunkSize>& buffer,
              CopyLog& log, uint64_t& written)
{
    for (;;) {
        int error = 0;
        const size_t got = ReadChunk(fd, buffer.data(), buffer.size(), error);
        if (error != 0) {
            log.Flush();
            LogReadFailure(error);
            return false;
        }
        log.Add("Read ", got, " bytes...");
        int left = static_cast<int>(got);
        const char* position = buffer.data();
        while (left > 0) {
            log.Add("Attempting to write ", static_cast<size_t>(left), " bytes...");
            log.Flush();
            int taken = usb_bulk_write(handle, endpoint, position, left, USBDevice::WriteTimeoutMilliseconds);
            if (taken == 0 || taken == -ETIMEDOUT) {
                Logger::Critical() << "Unable to write data to USB device: USB write timed out" << std::endl;
                return false;
            }
            if (taken < 0) {
                LogCriticalWithReason("Unable to write data to USB device", taken);
                return false;
            }
            taken = std::min(taken, left);
            log.Add("Wrote ", static_cast<size_t>(taken), " bytes...");
            left -= taken;
            position += taken;
            written += static_cast<uint64_t>(taken);
        }
        if (got < buffer.size())
            return true;  // the end of the input
    }
}

}  // namespace

bool CheckJobInput(int fd)
{
    if (::fcntl(fd, F_GETFD) >= 0)
        return true;
    LogReadFailure(errno);
    return false;
}

std::string USBFailureReason(int result)
{
    const char* text = usb_strerror();
    if (text && *text && std::strcmp(text, "No error") != 0)
        return text;
    if (result < 0)
        return std::strerror(-result);
    return "libusb gave no reason";
}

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
        Logger::Error() << "Unable to query device: " << LogSafe(USBFailureReason(0)) << std::endl;
        return -1;
    }
    const int detached = usb_detach_kernel_driver_np(handle_, kInterface);
    if (detached < 0)
        Logger::Error() << "Unable to detach kernel driver: " << LogSafe(USBFailureReason(detached)) << std::endl;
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
        Logger::Error() << "Unable to set device configuration: " << std::strerror(error)
                        << " (USB: " << LogSafe(USBFailureReason(result)) << ")" << std::endl;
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
                    static_cast<int>(buffer.size()), ControlTimeoutMilliseconds);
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

TransferResult USBDevice::WriteStream(JobInput& input)
{
    TransferResult result;
    if (Open() != 0) {
        LogCriticalWithReason("Unable to open USB device", 0);
        return result;
    }
    const int claimed = usb_claim_interface(handle_, kInterface);
    if (claimed != 0) {
        LogCriticalWithReason("Unable to claim USB device interface", claimed);
        return result;
    }
    const uint8_t endpoint = FindWriteEndpoint();
    CopyLog log;
    log.Add("Write endpoint is: ", endpoint, "");
    bool failed = false;
    if (endpoint == 0) {
        log.Flush();
        Logger::Critical() << "The USB device has no bulk OUT endpoint" << std::endl;
        failed = true;
    }

    std::array<char, ChunkSize> buffer;
    for (int copy = 1; !failed && copy <= input.Copies(); ++copy) {
        if (copy > 1 && !input.Rewind()) {
            const int error = errno;
            log.Flush();
            Logger::Error() << "Unable to read the print job again for copy " << copy << ": " << std::strerror(error)
                            << std::endl;
            failed = true;
            break;
        }
        failed = !CopyOnce(handle_, endpoint, input.Fd(), buffer, log, result.bytesWritten);
        // The copy's last lines go out now: a copy that wrote nothing (an empty file) has no
        // write to send them before, and over many copies they would pile up.
        log.Flush();
    }
    usb_release_interface(handle_, kInterface);
    result.complete = !failed;
    return result;
}

}  // namespace Kelpwood
