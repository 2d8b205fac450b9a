#include "usb/port_path.h"

#include <algorithm>

namespace Kelpwood {

std::string DeviceURIText(const USBPortPath& path, uint16_t product)
{
    uint64_t number = 0;
    for (const uint8_t byte : path)
        number = (number << 8) | byte;
    return "zav://" + std::to_string(number) + "/?p=" + std::to_string(product);
}

USBPortPath DevicePathFromURI(const URI& uri)
{
    const uint64_t number = std::stoull(uri.Host(), nullptr, 10);
    USBPortPath path{};
    for (size_t i = 0; i < path.size(); ++i)
        path[i] = static_cast<uint8_t>(number >> (8 * (path.size() - 1 - i)));
    return path;
}

bool IsAnyPath(const USBPortPath& path)
{
    return std::all_of(path.begin(), path.end(), [](uint8_t byte) { return byte == 0; });
}

}  // namespace Kelpwood
