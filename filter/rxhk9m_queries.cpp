/*
 * Sends the card printer's two requests over a descriptor and decodes their fixed-length answers.
 * SendRXHK9MCommand carries every exchange: WriteWithoutSignal sends the request, then ReadAnswer
 * fills a buffer the caller has already sized. The Query functions size that buffer and call it,
 * and the Parse functions check the length before copying bytes and bits into structs. StatusCode
 * then reduces the status flags to one number. QueryRXHK9MPrinterState runs configuration, then
 * status, on the same descriptor, and no state is kept between calls apart from the signal mask,
 * which is restored before returning.
 */
#include "filter/rxhk9m_queries.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Kelpwood {
namespace {

const std::vector<uint8_t> kConfigurationRequest = {0x1D, 0x30, 0x05};
const std::vector<uint8_t> kStatusRequest = {0x14, 0x01};

// The back channel may be a socket, a pipe or a device. A socket is written with
// MSG_NOSIGNAL; anything else with SIGPIPE blocked for the one call, and a SIGPIPE
// raised by that call is taken off the pending set, so a vanished peer shows up only
// as EPIPE. Returns what write() returns, with errno set.
ssize_t WriteWithoutSignal(int fd, const void* data, size_t size)
{
    // send() is tried first because MSG_NOSIGNAL needs no change to the signal mask. EINTR retries
    // it. ENOTSOCK drops to the plain write() path, and any other error returns -1 with send's
    // errno.
    for (;;) {
        ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
        if (written >= 0)
            return written;
        if (errno == EINTR)
            continue;
        if (errno != ENOTSOCK)
            return -1;
        break;
    }

    sigset_t pipeOnly;
    sigset_t previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    // SIGPIPE is blocked for this thread only, and the old mask is kept in previous so it can be
    // put back exactly.
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    sigset_t pending;
    // A SIGPIPE already pending before the write did not come from this call, so it is noted and
    // left in place rather than consumed.
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;

    ssize_t written;
    do {
        written = ::write(fd, data, size);
    } while (written < 0 && errno == EINTR);
    const int savedErrno = errno;

    // Only a write that failed with EPIPE, and had no SIGPIPE pending before it, takes one SIGPIPE
    // off the pending set with a zero wait. Otherwise restoring the mask would deliver it, and
    // SIGPIPE's default action ends the process.
    if (written < 0 && savedErrno == EPIPE && !alreadyPending) {
        const timespec noWait{0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // pthread_sigmask and sigtimedwait may change errno, so the write's own errno is put back for
    // the caller.
    errno = savedErrno;
    return written;
}

// Fills [data, data + size) from fd before the deadline.
void ReadAnswer(int fd, uint8_t* data, size_t size, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole answer, and a timeout of zero or less throws at once. For
    // example, with 5000 ms and 2 bytes read after 1200 ms, the next poll waits at most 3800 ms.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    size_t received = 0;
    while (received < size) {
        // Rounding up keeps 0.3 ms left as a 1 ms wait instead of 0, which would make poll return
        // at once.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            throw RXHK9MPrinterException("Unexpected response from printer");

        pollfd waitFor{fd, POLLIN, 0};
        const int ready = ::poll(&waitFor, 1, static_cast<int>(left));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw RXHK9MPrinterException("An error occurred while receiving the response from the printer");
        }
        // poll timed out, so the loop goes back to recompute the time left, which is then zero or
        // less and throws.
        if (ready == 0)
            continue;  // the deadline check above ends the wait

        // Asking only for size - received bytes is what keeps any extra bytes from the printer
        // unread.
        const ssize_t got = ::read(fd, data + received, size - received);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            throw RXHK9MPrinterException("An error occurred while receiving the response from the printer");
        }
        // A read of zero bytes means the peer closed before the whole answer arrived.
        if (got == 0)
            throw RXHK9MPrinterException("Unexpected response from printer");
        received += static_cast<size_t>(got);
    }
}

// No bounds check is made here, so every caller checks the answer's length before its first Bit
// call.
bool Bit(const std::vector<uint8_t>& answer, size_t byte, unsigned bit) { return (answer[byte] >> bit) & 1; }

}  // namespace

void ThrowParameterOutOfRange(const std::string& parameterName)
{
    throw InvalidRXHK9MPrinterResponse("Parameter #" + parameterName +
                                       " of the status response is outside the expected range");
}

void SendRXHK9MCommand(int fd, const std::vector<uint8_t>& request, std::vector<uint8_t>& response, int timeoutMs)
{
    const ssize_t written = WriteWithoutSignal(fd, request.data(), request.size());
    if (written < 0)
        throw RXHK9MPrinterException("An error occurred while sending the command to the printer");
    if (static_cast<size_t>(written) != request.size())
        throw RXHK9MPrinterException("Unable to send complete command to printer");
    // The response's current size decides how many bytes are awaited; an empty vector returns
    // without reading.
    ReadAnswer(fd, response.data(), response.size(), timeoutMs);
}

std::vector<uint8_t> QueryRXHK9MConfiguration(int fd, int timeoutMs)
{
    std::vector<uint8_t> answer(kRXHK9MConfigurationLength);
    SendRXHK9MCommand(fd, kConfigurationRequest, answer, timeoutMs);
    return answer;
}

std::vector<uint8_t> QueryRXHK9MStatus(int fd, int timeoutMs)
{
    std::vector<uint8_t> answer(kRXHK9MStatusLength);
    SendRXHK9MCommand(fd, kStatusRequest, answer, timeoutMs);
    return answer;
}

RXHK9MConfiguration ParseRXHK9MConfiguration(const std::vector<uint8_t>& answer)
{
    // The length is checked before any byte is indexed.
    if (answer.size() != kRXHK9MConfigurationLength)
        throw InvalidRXHK9MPrinterResponse("The configuration response must be 16 bytes in length");
    // Only bytes 0 and 7 are range-checked; the other bytes are taken as they come.
    if (answer[0] > 4)
        ThrowParameterOutOfRange("paper type");
    if (answer[7] > 1)
        ThrowParameterOutOfRange("power control");

    RXHK9MConfiguration c;
    c.paperType = answer[0];
    // Byte 1 is low and byte 2 high, so 0x34, 0x12 gives 0x1234 = 4660.
    c.bytes1And2 = answer[1] | (answer[2] << 8);
    // A raw 0xFE becomes -2.
    c.byte3 = ToSignedByte(answer[3]);
    c.byte4 = ToSignedByte(answer[4]);
    c.byte5 = answer[5];
    c.powerControl = answer[7];
    c.byte8Flag = answer[8] != 0;
    c.byte10 = ToSignedByte(answer[10]);
    c.byte11 = answer[11];
    // The byte is promoted to int before adding, so 0xFF gives 256, not 0.
    c.byte12PlusOne = answer[12] + 1;
    c.byte15Flag = answer[15] != 0;
    return c;
}

RXHK9MStatusFlags ParseRXHK9MStatus(const std::vector<uint8_t>& answer)
{
    if (answer.size() != kRXHK9MStatusLength)
        throw InvalidRXHK9MPrinterResponse("The status response must be 6 bytes in length");

    RXHK9MStatusFlags s;
    // Each member takes bit 'bit' of one byte. For example, byte 0 = 0x40 sets only byte0Bit6.
    s.byte0Bit6 = Bit(answer, 0, 6);
    s.byte0Bit5 = Bit(answer, 0, 5);
    s.byte0Bit4 = Bit(answer, 0, 4);
    s.byte0Bit3 = Bit(answer, 0, 3);
    s.byte0Bit2 = Bit(answer, 0, 2);
    s.byte0Bit1 = Bit(answer, 0, 1);
    s.byte1Bit7 = Bit(answer, 1, 7);
    s.byte1Bit6 = Bit(answer, 1, 6);
    s.byte1Bit5 = Bit(answer, 1, 5);
    s.byte1Bit4 = Bit(answer, 1, 4);
    s.byte2Bit7 = Bit(answer, 2, 7);
    s.byte2Bit6 = Bit(answer, 2, 6);
    s.byte2Bit5 = Bit(answer, 2, 5);
    s.byte2Bit4 = Bit(answer, 2, 4);
    s.byte2Bit3 = Bit(answer, 2, 3);
    s.warningPresent = Bit(answer, 2, 1);
    s.errorPresent = Bit(answer, 2, 0);
    // Causes 1..8 are byte 3 from its top bit down, 9..14 byte 4 bits 7..2.
    for (unsigned i = 0; i < 14; ++i)
        s.errorCause[i] = i < 8 ? Bit(answer, 3, 7 - i) : Bit(answer, 4, 15 - i);
    // This maps warning causes 1..5 to bits 6, 4, 3, 1 and 0 of byte 5. Byte 5 = 0x18 sets causes
    // 2 and 3, and StatusCode then reports 101.
    static constexpr unsigned kWarningBits[5] = {6, 4, 3, 1, 0};
    for (unsigned i = 0; i < 5; ++i)
        s.warningCause[i] = Bit(answer, 5, kWarningBits[i]);
    return s;
}

// Members are initialised in declaration order, so the configuration answer is parsed, and can
// throw, before the status answer is decoded.
RXHK9MPrinterState::RXHK9MPrinterState(const std::vector<uint8_t>& configurationAnswer,
                                       const std::vector<uint8_t>& statusAnswer)
    : configuration(ParseRXHK9MConfiguration(configurationAnswer)), status(ParseRXHK9MStatus(statusAnswer))
{
}

int32_t RXHK9MPrinterState::StatusCode() const
{
    // The error bit is tested first, so a warning is never reported while it is set. For example,
    // byte 3 = 0x20 (bit 5) is cause index 2, giving code 3.
    if (status.errorPresent) {
        for (int32_t i = 0; i < 14; ++i) {
            if (status.errorCause[i])
                return i + 1;
        }
        // The error bit is set but no cause bit is.
        return 99;
    }
    if (!status.warningPresent)
        return 0;
    for (int32_t i = 0; i < 5; ++i) {
        if (status.warningCause[i])
            return 100 + i;
    }
    // The warning bit is set but no warning cause is.
    return 199;
}

RXHK9MPrinterState QueryRXHK9MPrinterState(int fd, int timeoutMs)
{
    RXHK9MPrinterState state;
    state.configuration = ParseRXHK9MConfiguration(QueryRXHK9MConfiguration(fd, timeoutMs));
    // A throw here discards the parsed configuration along with the rest of the state.
    state.status = ParseRXHK9MStatus(QueryRXHK9MStatus(fd, timeoutMs));
    return state;
}

}  // namespace Kelpwood
