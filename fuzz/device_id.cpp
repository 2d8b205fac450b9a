// Any GET_DEVICE_ID answer a printer sends: the ID text stays within the answer and within
// its length, and parsing it and naming the model never fail.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "usb/device_id.h"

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
    // The whole input as ID text, too: the parser takes any bytes.
    Kelpwood::ParseDeviceID(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
