// The RXHK9M card printer's two queries, exchanged over a file descriptor (the CUPS
// back channel, descriptor 3, when the card filter asks).
//
//   configuration   request 1D 30 05   answer 16 bytes
//   status          request 14 01      answer  6 bytes
//
// The status answer reduces to one code (RXHK9MPrinterState::StatusCode):
//   0 ready; 1..14 the lowest error cause set, 99 an error without a known cause;
//   100..104 the lowest warning cause set, 199 a warning without a known cause.
// An error always wins over a warning; cause bits without their "present" bit count
// for nothing.
//
// Exchange rules: the request leaves in one write (a short write is an error, not
// retried); the answer is read until exactly its length has arrived, under one total
// time-out for the whole answer. End of data or the time-out before that is an
// "Unexpected response from printer"; bytes beyond the answer are left unread.
// A peer that has gone away is a write error, never a SIGPIPE.
//
// Every failure is a RXHK9MPrinterException (answers that do not decode: its subclass
// InvalidRXHK9MPrinterResponse). Nothing here logs or retries a whole exchange.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/exception.h"

namespace Kelpwood {

// Writing to or reading from the card printer failed.
class RXHK9MPrinterException : public Exception {
public:
    explicit RXHK9MPrinterException(const std::string& message) : Exception(message) {}
};

// A card printer answer of the wrong length or with a value out of range.
class InvalidRXHK9MPrinterResponse : public RXHK9MPrinterException {
public:
    explicit InvalidRXHK9MPrinterResponse(const std::string& message) : RXHK9MPrinterException(message) {}
};

inline constexpr std::size_t kRXHK9MConfigurationLength = 16;
inline constexpr std::size_t kRXHK9MStatusLength = 6;

// Time allowed for a whole answer to arrive, in milliseconds.
inline constexpr int kRXHK9MAnswerTimeoutMs = 5000;

// The configuration answer, byte by byte. Bytes 6, 9, 13 and 14 carry nothing used.
struct RXHK9MConfiguration {
    int32_t paperType = 2;        // byte 0, 0..4
    int32_t bytes1And2 = 0;       // bytes 1 (low) and 2 (high)
    int32_t byte3 = 0;            // signed
    int32_t byte4 = 0;            // signed
    int32_t byte5 = 0;
    int32_t powerControl = 0;     // byte 7, 0 or 1
    bool byte8Flag = false;       // byte 8 not zero
    int32_t byte10 = 0;           // signed
    int32_t byte11 = 2;
    int32_t byte12PlusOne = 1;    // byte 12, plus 1
    bool byte15Flag = false;      // byte 15 not zero
};

// The status answer, one member per bit used (bit 7 the most significant).
// The int32_t members are two-valued (0 or 1).
struct RXHK9MStatusFlags {
    // byte 0: bits 6, 5, 4, 3, 2, 1
    bool byte0Bit6 = false;
    bool byte0Bit5 = false;
    bool byte0Bit4 = false;
    int32_t byte0Bit3 = 0;
    int32_t byte0Bit2 = 0;
    bool byte0Bit1 = false;
    // byte 1: bits 7, 6, 5, 4
    int32_t byte1Bit7 = 0;
    int32_t byte1Bit6 = 0;
    int32_t byte1Bit5 = 0;
    int32_t byte1Bit4 = 0;
    // byte 2: bits 7, 6, 5, 4, 3, then the two summary bits 1 and 0
    bool byte2Bit7 = false;
    bool byte2Bit6 = false;
    bool byte2Bit5 = false;
    bool byte2Bit4 = false;
    bool byte2Bit3 = false;
    bool warningPresent = false;
    bool errorPresent = false;
    // byte 3 bits 7..0 and byte 4 bits 7..2: error causes 1..14
    bool errorCause[14] = {};
    // byte 5 bits 6, 4, 3, 1, 0: warning causes 100..104
    bool warningCause[5] = {};
};

// Both answers of one printer, decoded.
struct RXHK9MPrinterState {
    RXHK9MConfiguration configuration;
    RXHK9MStatusFlags status;

    RXHK9MPrinterState() = default;
    // Decodes both answers; throws InvalidRXHK9MPrinterResponse as the parsers do.
    RXHK9MPrinterState(const std::vector<uint8_t>& configurationAnswer,
                       const std::vector<uint8_t>& statusAnswer);

    int32_t StatusCode() const;
};

// A byte's value as a two's complement number (-128..127).
inline int32_t ToSignedByte(uint8_t value) { return value >= 0x80 ? int32_t(value) - 256 : int32_t(value); }

// Throws InvalidRXHK9MPrinterResponse "Parameter #<name> of the status response is
// outside the expected range".
[[noreturn]] void ThrowParameterOutOfRange(const std::string& parameterName);

// Writes the request, then fills the whole of response (REQUIRES: already sized to the
// answer's length) within timeoutMs.
void SendRXHK9MCommand(int fd, const std::vector<uint8_t>& request, std::vector<uint8_t>& response,
                       int timeoutMs = kRXHK9MAnswerTimeoutMs);

std::vector<uint8_t> QueryRXHK9MConfiguration(int fd, int timeoutMs = kRXHK9MAnswerTimeoutMs);
std::vector<uint8_t> QueryRXHK9MStatus(int fd, int timeoutMs = kRXHK9MAnswerTimeoutMs);

RXHK9MConfiguration ParseRXHK9MConfiguration(const std::vector<uint8_t>& answer);
RXHK9MStatusFlags ParseRXHK9MStatus(const std::vector<uint8_t>& answer);

// The configuration exchange and its decoding, then the status exchange: a bad
// configuration answer means the status query never goes out.
RXHK9MPrinterState QueryRXHK9MPrinterState(int fd, int timeoutMs = kRXHK9MAnswerTimeoutMs);

}  // namespace Kelpwood
