// The label printer's status answer, from a buffer and from a descriptor that holds the
// same bytes (a pipe whose writer has closed). Both readers must agree on any frame
// they both accept.
#include "common/zolc_printer_status.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

std::optional<Kelpwood::ZOLCPrinterStatus> FromDescriptor(const uint8_t* data, size_t size)
{
    int fds[2];
    if (::pipe(fds) != 0) {
        return std::nullopt;
    }
    // A pipe holds at least 4096 bytes, so this write never blocks.
    const size_t sent = size < 4096 ? size : 4096;
    const bool written = ::write(fds[1], data, sent) == static_cast<ssize_t>(sent);
    ::close(fds[1]);
    std::optional<Kelpwood::ZOLCPrinterStatus> status;
    if (written) {
        try {
            status = Kelpwood::ReadZOLCPrinterStatus(fds[0]);
        } catch (const Kelpwood::ZOLCPrinterStatusException&) {
        }
    }
    ::close(fds[0]);
    return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::optional<Kelpwood::ZOLCPrinterStatus> fromBuffer;
    try {
        fromBuffer = Kelpwood::ZOLCPrinterStatus(std::vector<uint8_t>(data, data + size));
    } catch (const Kelpwood::ZOLCPrinterStatusException&) {
    }
    const auto fromDescriptor = FromDescriptor(data, size);
    if (fromDescriptor && !fromBuffer) {
        std::abort();  // the descriptor reader checks strictly more than the buffer form
    }
    if (fromBuffer && fromDescriptor &&
        (fromBuffer->StatusCode() != fromDescriptor->StatusCode() ||
         fromBuffer->RemainingCount() != fromDescriptor->RemainingCount())) {
        std::abort();
    }
    return 0;
}
