#include "usb/device_discovery.h"

#include <ostream>

#include "common/logger.h"
#include "usb/bus_walk.h"

namespace Kelpwood {

bool DiscoverDevices(std::vector<DeviceDescription>& out)
{
    const USBContext context;
    std::vector<USBDevice> devices;
    if (!WalkBusses(context, AcceptedUSBIDs, devices, USBPortPath{}))
        return false;
    for (USBDevice& device : devices) {
        URI uri;
        device.BuildDeviceURI(uri);
        DeviceDescription& description = out.emplace_back(uri);
        description.SetMakeAndModel(device.MakeAndModel());
        description.SetDeviceID(device.ReadDeviceID());
        description.SetModel(description.MakeAndModel());
    }
    return true;
}

TransferResult WriteToDeviceAtURI(const DeviceDescription& description, std::istream& in)
{
    const USBPortPath path = DevicePathFromURI(description.Uri());
    const USBContext context;
    std::vector<USBDevice> devices;
    if (!WalkBusses(context, AcceptedUSBIDs, devices, path) || devices.empty()) {
        Logger::Error() << "No printer is attached at " << LogSafe(description.Uri().ToString()) << std::endl;
        return TransferResult{};
    }
    USBDevice& device = devices.front();
    device.SetConfiguration(1);
    return device.WriteStream(in);
}

}  // namespace Kelpwood
