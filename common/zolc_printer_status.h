// The ZOLC label printer's status answer: a 13-byte frame.
//
//   offset 0  2 bytes  01 02
//   offset 2  2 bytes  status code, decimal ASCII
//   offset 4  4 bytes  remaining count, decimal ASCII
//   offset 8  1 byte   not examined
//   offset 9  4 bytes  03 04 0A 0D
//
// A numeric field is read from its own bytes only, as the standard string-to-integer
// conversion would: leading white space, an optional sign, then digits up to the first
// non-digit; stored modulo 65536. A field without a digit makes the answer invalid.
#pragma once

#include "common/exception.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Kelpwood {

// Reading or parsing the status answer failed.
class ZOLCPrinterStatusException : public Exception {
public:
    explicit ZOLCPrinterStatusException(const std::string& message) : Exception(message) {}
};

// No status answer was waiting on the descriptor.
class EmptyZOLCPrinterStatusException : public ZOLCPrinterStatusException {
public:
    EmptyZOLCPrinterStatusException() : ZOLCPrinterStatusException("There was no printer status to read") {}
};

// The status answer is not in the expected framing.
class InvalidZOLCPrinterStatusException : public ZOLCPrinterStatusException {
public:
    InvalidZOLCPrinterStatusException()
        : ZOLCPrinterStatusException("The response from the printer was invalid")
    {
    }
};

class ZOLCPrinterStatus {
public:
    static constexpr std::size_t kAnswerSize = 13;

    ZOLCPrinterStatus() = default;
    ZOLCPrinterStatus(uint16_t statusCode, uint16_t remainingCount)
        : statusCode_(statusCode), remainingCount_(remainingCount)
    {
    }
    // Parses an answer already read; only offsets 0 to 7 are examined, longer buffers
    // are accepted. Throws ZOLCPrinterStatusException (never a subclass):
    // "Response from printer is too small" (under 13 bytes, also empty),
    // "Unexpected response from printer" (not starting 01 02),
    // "The response from the printer was invalid" (a field without a digit).
    explicit ZOLCPrinterStatus(const std::vector<uint8_t>& answer);

    uint16_t StatusCode() const { return statusCode_; }
    uint16_t RemainingCount() const { return remainingCount_; }

private:
    uint16_t statusCode_ = 0;
    uint16_t remainingCount_ = 0;
};

// One read of buffer.size() bytes from fd (retried only when interrupted by a signal).
// Throws ZOLCPrinterStatusException "Unable to read any data from the printer" (read
// error) or "Unable to read the requested number of bytes from the printer" (any other
// count, end of input included); InternalInconsistencyException "Cannot read this amount
// of data at once" for more than 2147483647 bytes. There is no second read for the rest.
void ReadExactly(int fd, std::vector<uint8_t>& buffer);

// Reads the answer from fd only if it is readable right now (a poll with zero time-out):
// EmptyZOLCPrinterStatusException when nothing waits (or the poll fails, or fd is not
// open); InvalidZOLCPrinterStatusException for a wrong frame or a field without a digit;
// ReadExactly's exceptions for short reads. It never waits: a part of the answer that has
// not arrived when it is read is a short read. Bytes read stay consumed on failure.
ZOLCPrinterStatus ReadZOLCPrinterStatus(int fd);

}  // namespace Kelpwood
