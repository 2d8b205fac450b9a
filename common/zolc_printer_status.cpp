#include "common/zolc_printer_status.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <poll.h>
#include <unistd.h>

namespace Kelpwood {

namespace {

constexpr uint8_t kStart[2] = {0x01, 0x02};
constexpr uint8_t kEnd[4] = {0x03, 0x04, 0x0A, 0x0D};

// Frame offsets of the two numbers. Offset 8 is not examined.
constexpr std::size_t kStatusOffset = 2;
constexpr std::size_t kStatusLength = 2;
constexpr std::size_t kCountOffset = 4;
constexpr std::size_t kCountLength = 4;

bool IsSpace(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// A decimal field read from exactly [field, field + length): white space, a sign, digits.
// Four digits at most, so no intermediate value overflows. Nullopt without a digit.
std::optional<uint16_t> ParseField(const uint8_t* field, std::size_t length)
{
    std::size_t i = 0;
    while (i < length && IsSpace(field[i])) {
        ++i;
    }
    bool negative = false;
    if (i < length && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    if (i >= length || !IsDigit(field[i])) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (; i < length && IsDigit(field[i]); ++i) {
        value = value * 10 + (field[i] - '0');
    }
    // A negative number wraps modulo 65536, as storing a converted long would.
    return static_cast<uint16_t>(negative ? 0u - value : value);
}

bool StartsWith(const uint8_t* bytes, const uint8_t* expected, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        if (bytes[i] != expected[i]) {
            return false;
        }
    }
    return true;
}

// Both numbers from a frame laid out from offset 0; nullopt when either has no digit.
std::optional<ZOLCPrinterStatus> ParseNumbers(const uint8_t* frame)
{
    const auto status = ParseField(frame + kStatusOffset, kStatusLength);
    const auto count = ParseField(frame + kCountOffset, kCountLength);
    if (!status || !count) {
        return std::nullopt;
    }
    return ZOLCPrinterStatus(*status, *count);
}

constexpr const char* kShortRead = "Unable to read the requested number of bytes from the printer";

// True when a read of fd returns at once: data waits, or the peer has closed.
bool ReadableNow(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLNVAL) == 0;
}

// ReadExactly without ever blocking: a part of the answer that has not arrived yet
// counts as a read that returned nothing, so a printer that falls silent mid-answer
// cannot stall the caller.
void ReadExactlyWithoutWaiting(int fd, std::vector<uint8_t>& buffer)
{
    if (!ReadableNow(fd)) {
        throw ZOLCPrinterStatusException(kShortRead);
    }
    ReadExactly(fd, buffer);
}

}  // namespace

ZOLCPrinterStatus::ZOLCPrinterStatus(const std::vector<uint8_t>& answer)
{
    if (answer.size() < kAnswerSize) {
        throw ZOLCPrinterStatusException("Response from printer is too small");
    }
    if (!StartsWith(answer.data(), kStart, sizeof kStart)) {
        throw ZOLCPrinterStatusException("Unexpected response from printer");
    }
    const auto parsed = ParseNumbers(answer.data());
    if (!parsed) {
        throw ZOLCPrinterStatusException("The response from the printer was invalid");
    }
    *this = *parsed;
}

void ReadExactly(int fd, std::vector<uint8_t>& buffer)
{
    if (buffer.size() > static_cast<std::size_t>(INT32_MAX)) {
        throw InternalInconsistencyException("Cannot read this amount of data at once");
    }
    ssize_t got;
    do {
        got = ::read(fd, buffer.data(), buffer.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        throw ZOLCPrinterStatusException("Unable to read any data from the printer");
    }
    if (static_cast<std::size_t>(got) != buffer.size()) {
        throw ZOLCPrinterStatusException(kShortRead);
    }
}

ZOLCPrinterStatus ReadZOLCPrinterStatus(int fd)
{
    // Never wait: the printer sends its answer unasked, or not at all. A closed peer
    // counts as readable (the read then reports the missing bytes); a descriptor that is
    // not open counts as nothing to read.
    if (!ReadableNow(fd)) {
        throw EmptyZOLCPrinterStatusException();
    }

    uint8_t frame[ZOLCPrinterStatus::kAnswerSize] = {};
    std::vector<uint8_t> part(sizeof kStart);
    ReadExactly(fd, part);
    if (!StartsWith(part.data(), kStart, sizeof kStart)) {
        throw InvalidZOLCPrinterStatusException();
    }

    part.resize(7);  // frame offsets 2 to 8
    ReadExactlyWithoutWaiting(fd, part);
    std::copy(part.begin(), part.end(), frame + kStatusOffset);

    part.resize(sizeof kEnd);
    ReadExactlyWithoutWaiting(fd, part);
    if (!StartsWith(part.data(), kEnd, sizeof kEnd)) {
        throw InvalidZOLCPrinterStatusException();
    }

    const auto parsed = ParseNumbers(frame);
    if (!parsed) {
        throw InvalidZOLCPrinterStatusException();
    }
    return *parsed;
}

}  // namespace Kelpwood
