// The card printer's answers. The first byte gives the length of the configuration
// answer (modulo 32), the next that many bytes are it and the rest is the status answer.
// Decoded directly, the pair may only fail with InvalidRXHK9MPrinterResponse; played by a
// printer that has already sent all of it (the bytes waiting on a socket whose writer
// has finished), the exchange may only fail within the RXHK9MPrinterException family, and
// must agree with the direct decoding whenever both answers have their full length.
#include "filter/rxhk9m_queries.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

std::optional<int32_t> Exchanged(const std::vector<uint8_t>& printerBytes)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return std::nullopt;
    // A local socket buffers far more than 64 bytes, so this send never blocks.
    const bool sent = ::send(fds[1], printerBytes.data(), printerBytes.size(), MSG_NOSIGNAL) ==
                      static_cast<ssize_t>(printerBytes.size());
    ::shutdown(fds[1], SHUT_WR);  // end of data after the answers; requests still go in
    std::optional<int32_t> code;
    if (sent) {
        try {
            code = Kelpwood::QueryRXHK9MPrinterState(fds[0], 1000).StatusCode();
        } catch (const Kelpwood::RXHK9MPrinterException&) {
        }
    }
    ::close(fds[0]);
    ::close(fds[1]);
    return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 64)
        return 0;
    const size_t configurationLength = std::min<size_t>(data[0] % 32, size - 1);
    const std::vector<uint8_t> configuration(data + 1, data + 1 + configurationLength);
    const std::vector<uint8_t> status(data + 1 + configurationLength, data + size);

    std::optional<int32_t> direct;
    try {
        const Kelpwood::RXHK9MPrinterState state(configuration, status);
        direct = state.StatusCode();
        const int32_t c = *direct;
        if (!((c >= 0 && c <= 14) || c == 99 || (c >= 100 && c <= 104) || c == 199))
            std::abort();
    } catch (const Kelpwood::InvalidRXHK9MPrinterResponse&) {
    }

    std::vector<uint8_t> printerBytes(configuration);
    printerBytes.insert(printerBytes.end(), status.begin(), status.end());
    const std::optional<int32_t> exchanged = Exchanged(printerBytes);
    if (configuration.size() == Kelpwood::kRXHK9MConfigurationLength &&
        status.size() == Kelpwood::kRXHK9MStatusLength && direct != exchanged)
        std::abort();
    return 0;
}
