/*
 * Each call makes its own USBContext and walk. DiscoverDevices walks with the all-zero filter and
 * turns each accepted printer into a description. WriteToDeviceAtURI first reads the port path and
 * the optional product id from the URI, which can throw, and checks the input descriptor. Only
 * then does it walk with that path as the filter and take the first printer whose product id
 * matches.
 */
#include "usb/device_discovery.h"

#include <algorithm>
#include <optional>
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
        // The model copies the make-and-model that was already stored, so this must follow
        // SetMakeAndModel.
        description.SetModel(description.MakeAndModel());
    }
    return true;
}

TransferResult WriteToDeviceAtURI(const DeviceDescription& description, JobInput& input)
{
    const std::string text = description.Uri().ToString();
    const USBPortPath path = DevicePathFromURI(description.Uri(), text);
    const std::optional<uint16_t> product = DeviceProductFromURI(description.Uri(), text);
    if (!CheckJobInput(input.Fd()))
        return TransferResult{};
    const USBContext context;
    std::vector<USBDevice> devices;
    const bool walked = WalkBusses(context, AcceptedUSBIDs, devices, path);
    const auto printer = std::find_if(devices.begin(), devices.end(), [&](const USBDevice& device) {
        // When the URI has no product id, any accepted printer at the path matches.
        return !product || device.Device()->descriptor.idProduct == *product;
    });
    // A walk with no bus list and a walk with no match give the same error line.
    if (!walked || printer == devices.end()) {
        Logger::Error() << "No printer is attached at " << LogSafe(text) << std::endl;
        return TransferResult{};
    }
    printer->SetConfiguration(1);
    return printer->WriteStream(input);
}

TransferResult WriteToDeviceAtURI(const DeviceDescription& description, int fd)
{
    // This JobInput does not own fd, so it leaves fd open, and its copy count stays 1.
    JobInput input(fd);
    return WriteToDeviceAtURI(description, input);
}

}  // namespace Kelpwood
