#include "usb/backend.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string_view>
#include <vector>

#include "common/logger.h"
#include "common/utf8.h"
#include "usb/device_discovery.h"
#include "usb/job_input.h"
#include "usb/port_path.h"
#include "usb/queue_names.h"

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

int PrintJob(int argc, const char* const* argv)
{
    URI uri;
    if (!GetDeviceURI(uri)) {
        Logger::Critical() << "Unable to determine the device URI" << std::endl;
        return kStatusStop;
    }
    try {
        // An unusable URI ends the job before its file or the printer is touched; the
        // message names DEVICE_URI as the queue has it.
        const std::string text = std::getenv("DEVICE_URI");
        DevicePathFromURI(uri, text);
        DeviceProductFromURI(uri, text);
        std::optional<JobInput> file;
        if (argc >= 7) {
            // No filter ran: the copies are the backend's to make.
            file.emplace(argv[6], JobCopies(argv[4]));
            if (file->Fd() < 0) {
                const int error = errno;
                Logger::Error() << "Unable to open the print file " << LogSafe(argv[6]) << ": " << std::strerror(error)
                                << std::endl;
                return Finish(TransferResult{});
            }
            // Copies are made by reading the file again from its start. One that cannot
            // seek (a pipe, a FIFO) is refused before the printer is looked up, rather than
            // printed fewer times than asked and reported as done.
            if (file->Copies() > 1 && !file->CanRewind()) {
                const int error = errno;
                Logger::Error() << "Unable to send " << file->Copies() << " copies of the print file "
                                << LogSafe(argv[6]) << ": it cannot be read again from its start ("
                                << std::strerror(error) << ")" << std::endl;
                return Finish(TransferResult{});
            }
            return Finish(WriteToDeviceAtURI(DeviceDescription(uri), *file));
        }
        return Finish(WriteToDeviceAtURI(DeviceDescription(uri), STDIN_FILENO));
    } catch (const std::exception& e) {
        Logger::Critical() << "An error occurred while connecting to or sending data to the printer: "
                           << LogSafe(e.what()) << std::endl;
    } catch (...) {
        Logger::Critical() << "An error occurred while connecting to or sending data to the printer: unknown error"
                           << std::endl;
    }
    return kStatusStop;
}

// The quoted form (QuoteDiscoveryText) of a printable text (PrintableText), cut to at
// most `room` bytes at a character boundary, never between a backslash and the character
// it escapes.
std::string QuoteWithin(std::string_view printable, size_t room)
{
    size_t taken = 0, size = 0;
    while (taken < printable.size()) {
        const size_t length = std::max<size_t>(1, UTF8SequenceLength(printable.substr(taken)));
        const size_t quoted = length + (printable[taken] == '\\' || printable[taken] == '"' ? 1 : 0);
        if (size + quoted > room)
            break;
        size += quoted;
        taken += length;
    }
    return QuoteDiscoveryText(printable.substr(0, taken));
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

std::string DiscoveryLine(const DeviceDescription& device)
{
    const std::string uri = device.Uri().ToString();
    const std::array<std::string, 3> texts = {PrintableText(device.MakeAndModel()), PrintableText(device.Model()),
                                              PrintableText(device.DeviceID())};
    // "direct " URI " \"" A "\" \"" B "\" \"" C "\"" and the newline.
    const size_t fixed = 7 + uri.size() + 2 + 3 + 3 + 1 + 1;
    size_t left = fixed < MaxDiscoveryLine ? MaxDiscoveryLine - fixed : 0;
    std::array<size_t, 3> need{}, room{};
    std::array<size_t, 3> order = {0, 1, 2};
    for (size_t i = 0; i < texts.size(); ++i)
        need[i] = QuoteDiscoveryText(texts[i]).size();
    // Shortest first: a text that fits in an equal share of what is left keeps it all, and
    // leaves the rest to the longer ones.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return need[a] < need[b]; });
    for (size_t k = 0; k < order.size(); ++k) {
        const size_t i = order[k];
        room[i] = std::min(need[i], left / (order.size() - k));
        left -= room[i];
    }
    std::string line = "direct " + uri;
    for (size_t i = 0; i < texts.size(); ++i)
        line += " \"" + QuoteWithin(texts[i], room[i]) + "\"";
    line += '\n';
    return line;
}

void ListDevices(std::ostream& out)
{
    std::vector<DeviceDescription> devices;
    if (!DiscoverDevices(devices))
        return;
    for (const DeviceDescription& device : devices)
        out << DiscoveryLine(device) << std::flush;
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
