// Any GET_DEVICE_ID answer a printer sends: the ID text stays within the answer and within
// its length, and parsing it and naming the model never fail. The model text, as it goes
// to syslog (LogSafe) and to CUPS's printer-info (PrintableText), is one printable line of
// well-formed UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/logger.h"
#include "common/utf8.h"
#include "usb/device_id.h"
#include "usb/queue_names.h"

namespace {

// Well-formed UTF-8 with no control character: what a log line and a CUPS text may hold.
bool IsPrintableUTF8(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const size_t length = Kelpwood::UTF8SequenceLength(text.substr(i));
        if (length == 0 || Kelpwood::IsControlSequence(text.substr(i), length))
            return false;
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string id = Kelpwood::DeviceIDFromAnswer(data, size);
    if (size >= 2) {
        const size_t length = static_cast<size_t>(data[0]) * 256 + data[1];
        if (id.size() > size - 2 || (length > 1 && id.size() > length - 2) || (length == 1 && id.size() > 1))
            std::abort();
    } else if (!id.empty()) {
        std::abort();
    }
    if (id.find('\0') != std::string::npos)
        std::abort();
    const auto fields = Kelpwood::ParseDeviceID(id);
    const std::string model = Kelpwood::MakeAndModelFromDeviceID(id);
    if (model.rfind(Kelpwood::MakeAndModelPrefix, 0) != 0)
        std::abort();
    const std::string logged = Kelpwood::LogSafe(model);
    const std::string info = Kelpwood::PrintableText(model);
    if (!IsPrintableUTF8(logged) || !IsPrintableUTF8(info) || info.size() > model.size() ||
        Kelpwood::LogSafe(logged) != logged || Kelpwood::PrintableText(info) != info)
        std::abort();
    // The whole input as ID text, too: the parser and both sinks take any bytes.
    const std::string raw(reinterpret_cast<const char*>(data), size);
    Kelpwood::ParseDeviceID(raw);
    if (!IsPrintableUTF8(Kelpwood::LogSafe(raw)) || !IsPrintableUTF8(Kelpwood::PrintableText(raw)))
        std::abort();
    return 0;
}
