/*
 * Turns a printer name into a Printer that holds an opener and a closer, and only runs the opener
 * on first use. FromName picks standard output, a character device, or a CUPS queue whose device
 * URI goes through FromURI to FromNetworkName. Connect is the single gate every Write, WriteFrom
 * and Read passes first, and it keeps descriptor_ and connectAttempted_ consistent. The same
 * WriteAll call carries both commands and copied input blocks.
 */
#include "tool/printer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "tool/cups_printers.h"
#include "tool/network_address.h"

namespace Kelpwood::ZAVTool {

namespace {

constexpr std::size_t kCopyBlockSize = 4096;

void CloseDescriptor(int fd)
{
    // The moved-from object and an unconnected one hold -1, so only a real descriptor is closed.
    if (fd >= 0)
        ::close(fd);
}

// A character device opened for reading and writing; -1 for anything else. The device
// never becomes the utility's controlling terminal and is not inherited.
int OpenCharacterDevice(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat status {};
    // The device is opened before it is checked, so a FIFO or a regular file at that path is
    // opened and then closed again, and Connect reports the failure.
    if (::fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The codec reads a port it cannot convert with the standard conversions; a bracketed
// IPv6 host ends there. Reported as the URI it is.
URI ParseDeviceURI(const std::string& text)
{
    // Only the codec's conversion failures become URIException; any other exception from URI
    // passes out unchanged.
    try {
        return URI(text, 9100);
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    throw URIException("Invalid URI: " + text);
}

}  // namespace

Printer::Printer(std::string name, Opener opener, Closer closer, bool fromCUPS)
    : fromCUPS_(fromCUPS), name_(std::move(name)), opener_(std::move(opener)), closer_(std::move(closer))
{
}

Printer::Printer(Printer&& other) noexcept
    : descriptor_(other.descriptor_),
      fromCUPS_(other.fromCUPS_),
      connectAttempted_(other.connectAttempted_),
      name_(std::move(other.name_)),
      opener_(std::move(other.opener_)),
      closer_(std::move(other.closer_))
{
    // Without these two resets the moved-from destructor would run the closer on the descriptor
    // the new object now owns.
    other.descriptor_ = -1;
    other.closer_ = nullptr;
}

Printer::~Printer()
{
    if (closer_)
        closer_(descriptor_);
}

Printer Printer::FromName(const std::string& name)
{
    if (name == "-")
        return Printer("stdout", [] { return 1; }, [](int) {}, false);
    if (!name.empty() && name[0] == '/')
        return Printer(name, [name] { return OpenCharacterDevice(name); }, CloseDescriptor, false);

    for (const auto& [queue, deviceURI] : ListCUPSPrinters()) {
        // An empty name accepts the first queue listed, so "" picks whatever queue the server
        // returns first.
        if (!name.empty() && queue != name)
            continue;
        Printer printer = FromURI(ParseDeviceURI(deviceURI));
        // FromURI named the printer "host:port", so the queue name and the CUPS flag replace those
        // values.
        printer.name_ = queue;
        printer.fromCUPS_ = true;
        return printer;
    }
    if (name.empty())
        throw PrinterException("No suitable printer found");
    throw PrinterException("Unknown printer: " + name);
}

Printer Printer::FromNetworkName(const std::string& hostAndPort)
{
    Network::Address address(hostAndPort);
    if (!address.IsValid())
        throw PrinterException("Unable to resolve \"" + hostAndPort + "\"");
    // Resolution happens here, so a name that cannot be resolved fails before any command runs;
    // the lambda holds its own copy of the resolved address for Connect.
    return Printer(hostAndPort, [address] { return address.Connect(); }, CloseDescriptor, false);
}

Printer Printer::FromURI(const URI& uri)
{
    if (uri.Scheme() != "socket")
        throw PrinterException("Unsupported printer connection type, only \"socket\" printers accepted");
    return FromNetworkName(uri.Host() + ":" + std::to_string(uri.Port()));
}

void Printer::Connect()
{
    if (descriptor_ != -1)
        return;
    if (connectAttempted_)
        throw IOException("Unable to connect to device");
    if (!opener_)
        throw IOException("No method to connect to device");
    descriptor_ = opener_();
    // This is set only after the opener returns, so an opener that throws leaves it false and the
    // next Connect runs the opener again.
    connectAttempted_ = true;
    if (descriptor_ == -1)
        throw IOException("Unable to connect to device");
}

void Printer::Write(const std::string& bytes) { WriteBytes(bytes.data(), bytes.size()); }

void Printer::Write(const std::vector<uint8_t>& bytes) { WriteBytes(bytes.data(), bytes.size()); }

void Printer::WriteBytes(const void* bytes, std::size_t length)
{
    Connect();
    WriteAll(descriptor_, bytes, length);
}

void Printer::WriteFrom(int inputDescriptor)
{
    Connect();
    char block[kCopyBlockSize];
    for (;;) {
        const ssize_t count = ::read(inputDescriptor, block, sizeof block);
        if (count < 0) {
            // A read cut short by a signal is retried rather than reported as an input error.
            if (errno == EINTR)
                continue;
            throw IOException("Unexpected read error before end of input");
        }
        if (count == 0)
            return;
        // A block is only written after it has been read in full, so an input read error never
        // sends a partial block.
        WriteAll(descriptor_, block, static_cast<std::size_t>(count));
    }
}

void Printer::Read(std::vector<uint8_t>& buffer, int64_t timeoutMilliseconds)
{
    Connect();
    using Clock = std::chrono::steady_clock;
    // A day is longer than any answer is worth waiting for, and keeps the clock
    // arithmetic far from overflowing.
    constexpr int64_t kLongestWait = 24 * 60 * 60 * 1000;
    // Example: -5 becomes 0, so the first poll does not wait and throws "Timed out" unless data is
    // already waiting.
    const int64_t timeout = timeoutMilliseconds < 0 ? 0 : std::min(timeoutMilliseconds, kLongestWait);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout);
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        // Rounding up keeps a remainder under a millisecond from becoming a zero-wait poll. For
        // example, 0.4 ms left gives a wait of 1 ms.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int wait = left <= 0 ? 0 : static_cast<int>(left);
        pollfd entry{descriptor_, POLLIN, 0};
        const int ready = ::poll(&entry, 1, wait);
        if (ready < 0)
            throw IOException("Unable to wait for data from printer");
        if (ready == 0)
            throw IOException("Timed out waiting for data from printer");
        const ssize_t count = ::read(descriptor_, buffer.data() + filled, buffer.size() - filled);
        // A zero count means the peer closed the connection. It is treated as an error because the
        // buffer is still not full.
        if (count <= 0)
            throw IOException("Unable to read any data from printer");
        filled += static_cast<std::size_t>(count);
    }
}

void WriteAll(int descriptor, const void* bytes, std::size_t length)
{
    if (length == 0)
        return;
    if (descriptor < 0)
        throw IOException("Invalid file descriptor");
    const ssize_t written = ::write(descriptor, bytes, length);
    if (written < 0)
        throw IOException("Unable to write to device");
    if (static_cast<std::size_t>(written) != length)
        throw IOException("Unable to write all data to device");
}

}  // namespace Kelpwood::ZAVTool
