#include "usb/backend.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <vector>

#include "common/logger.h"
#include "usb/device_discovery.h"
#include "usb/port_path.h"

namespace Kelpwood {

namespace {

constexpr int kStatusOK = 0;
constexpr int kStatusFailed = 1;
constexpr int kStatusStop = 4;

int Discover()
{
    try {
        ListDevices(std::cout);
        if (!std::cout) {
            Logger::Critical() << "Unable to perform device discovery: writing the device list failed" << std::endl;
            return kStatusFailed;
        }
        return kStatusOK;
    } catch (const std::exception& e) {
        Logger::Critical() << "Unable to perform device discovery: " << LogSafe(e.what()) << std::endl;
    } catch (...) {
        Logger::Critical() << "Unable to perform device discovery: unknown error" << std::endl;
    }
    return kStatusFailed;
}

// The closing line of a job and its exit status: 0 only when the whole input was read
// and written.
int Finish(const TransferResult& result)
{
    if (result.complete) {
        Logger::Info() << "All " << result.bytesWritten << " bytes written successfully" << std::endl;
        return kStatusOK;
    }
    Logger::Error() << result.bytesWritten
                    << " bytes were written from the input, however, not all bytes could be written" << std::endl;
    return kStatusFailed;
}

// The job file named by the sixth argument, closed when the job ends.
class JobFile {
public:
    explicit JobFile(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {}
    ~JobFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    JobFile(const JobFile&) = delete;
    JobFile& operator=(const JobFile&) = delete;
    int Fd() const { return fd_; }

private:
    int fd_;
};

int PrintJob(int argc, const char* const* argv)
{
    URI uri;
    if (!GetDeviceURI(uri)) {
        Logger::Critical() << "Unable to determine the device URI" << std::endl;
        return kStatusStop;
    }
    try {
        // An unusable URI ends the job before its file or the printer is touched.
        DevicePathFromURI(uri);
        DeviceProductFromURI(uri);
        std::optional<JobFile> file;
        if (argc >= 7) {
            file.emplace(argv[6]);
            if (file->Fd() < 0) {
                const int error = errno;
                Logger::Error() << "Unable to open the print file " << LogSafe(argv[6]) << ": " << std::strerror(error)
                                << std::endl;
                return Finish(TransferResult{});
            }
        }
        return Finish(WriteToDeviceAtURI(DeviceDescription(uri), file ? file->Fd() : STDIN_FILENO));
    } catch (const std::exception& e) {
        Logger::Critical() << "An error occurred while connecting to or sending data to the printer: "
                           << LogSafe(e.what()) << std::endl;
    } catch (...) {
        Logger::Critical() << "An error occurred while connecting to or sending data to the printer: unknown error"
                           << std::endl;
    }
    return kStatusStop;
}

}  // namespace

std::string QuoteDiscoveryText(std::string_view text)
{
    std::string quoted;
    quoted.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            quoted += ' ';
        } else {
            quoted += c;
        }
    }
    return quoted;
}

void ListDevices(std::ostream& out)
{
    std::vector<DeviceDescription> devices;
    if (!DiscoverDevices(devices))
        return;
    for (const DeviceDescription& device : devices) {
        out << "direct " << device.Uri() << " \"" << QuoteDiscoveryText(device.MakeAndModel()) << "\" \""
            << QuoteDiscoveryText(device.Model()) << "\" \"" << QuoteDiscoveryText(device.DeviceID()) << "\""
            << std::endl;
    }
}

bool GetDeviceURI(URI& uri)
{
    const char* text = std::getenv("DEVICE_URI");
    if (!text)
        return false;
    try {
        uri = ParseDeviceURI(text);
        return true;
    } catch (const std::exception& e) {
        std::cerr << "Unable to get device URI: " << LogSafe(e.what()) << std::endl;
    }
    return false;
}

int RunBackend(int argc, const char* const* argv)
{
    Logger::SetPrefixes("DEBUG", "INFO", "WARNING", "ERROR", "CRIT");
    try {
        return argc <= 4 ? Discover() : PrintJob(argc, argv);
    } catch (...) {
        // Nothing above lets an exception out; this keeps it that way for std::terminate.
        Logger::Critical() << "An error occurred while connecting to or sending data to the printer: unknown error"
                           << std::endl;
    }
    return kStatusStop;
}

}  // namespace Kelpwood
