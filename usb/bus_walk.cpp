/*
 * Gives a port path to each bus and device that libusb lists, and collects the accepted printers
 * that match a filter. WalkBusses starts from an all-zero path, counts the bus in path[1], and
 * passes each bus's device list to WalkDevices. WalkDevices counts the device in path[depth + 1]
 * and writes depth + 1 into path[0]. Both work on the one path array, so a device's path holds its
 * bus count. The first device on the first bus gets {2, 1, 1, 0, ...}.
 */
#include "usb/bus_walk.h"

#include <ostream>

#include "common/logger.h"

namespace Kelpwood {

namespace {

constexpr uint8_t kLastNumber = 255;

void LogCounterExhausted(const char* what)
{
    Logger::Error() << "More than 255 USB " << what << ": the rest are not looked at" << std::endl;
}

}  // namespace

bool WalkDevices(const USBContext&, struct usb_device* first, const USBIDSet& accepted, std::vector<USBDevice>& out,
                 unsigned depth, USBPortPath& path, const USBPortPath& filter)
{
    const bool any = IsAnyPath(filter);
    for (struct usb_device* device = first; device; device = device->next) {
        // The check comes before the increment, so a counter at 255 stops the walk instead of
        // wrapping to 0.
        if (path[depth + 1] == kLastNumber) {
            LogCounterExhausted("devices");
            return false;
        }
        path[0] = static_cast<uint8_t>(depth + 1);
        ++path[depth + 1];
        if (IsAcceptedUSBID(accepted, device->descriptor.idVendor, device->descriptor.idProduct) &&
            (any || path == filter))
            out.emplace_back(device, path);
    }
    return true;
}

bool WalkBusses(const USBContext& context, const USBIDSet& accepted, std::vector<USBDevice>& out,
                const USBPortPath& filter)
{
    struct usb_bus* busses = usb_get_busses();
    if (!busses)
        return false;
    USBPortPath path{};
    for (struct usb_bus* bus = busses; bus; bus = bus->next) {
        if (path[1] == kLastNumber) {
            LogCounterExhausted("busses");
            // The walk stops here, but the function still returns true and keeps the devices found
            // so far.
            break;
        }
        path[0] = 1;
        ++path[1];
        if (bus->devices && !WalkDevices(context, bus->devices, accepted, out, 1, path, filter))
            break;
    }
    return true;
}

}  // namespace Kelpwood
