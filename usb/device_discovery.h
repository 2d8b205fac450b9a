// The two things the USB programs ask of the device layer: which accepted printers are
// attached (DiscoverDevices) and copying a job to one of them (WriteToDeviceAtURI). Each
// call makes its own libusb scan; nothing is kept between calls.
#pragma once

#include <string>
#include <vector>

#include "uri/uri.h"
#include "usb/usb_device.h"

namespace Kelpwood {

// One discovered printer.
class DeviceDescription {
public:
    explicit DeviceDescription(const URI& uri) : uri_(uri) {}

    const URI& Uri() const { return uri_; }
    const std::string& MakeAndModel() const { return makeAndModel_; }
    const std::string& DeviceID() const { return deviceID_; }
    const std::string& Model() const { return model_; }

    void SetMakeAndModel(const std::string& text) { makeAndModel_ = text; }
    void SetDeviceID(const std::string& text) { deviceID_ = text; }
    void SetModel(const std::string& text) { model_ = text; }

private:
    URI uri_;
    std::string makeAndModel_;  // "KORVANE " + model name
    std::string deviceID_;      // IEEE 1284 device ID
    std::string model_;         // equal to makeAndModel_ for a discovered printer
};

// Appends one description per accepted printer, in walk order (descriptions already in
// the list stay). Reads each printer's device ID. False when libusb has no bus list.
bool DiscoverDevices(std::vector<DeviceDescription>& out);

// Copies the job (input.Copies() times over, in one claim of the printer) to the printer
// the description's URI names: the first accepted printer at the URI's port path (any port
// for the all-zero path) whose product id is the URI's p, or whatever its product id when
// the URI has no p; configuration 1, interface 0, the bulk OUT endpoint
// (USBDevice::WriteStream). No such printer gives the error line "No printer is attached
// at <URI>" and an incomplete result, with nothing written. A URI whose host or product
// id is unusable throws DeviceURIException (port_path.h, naming the URI as the codec
// writes it) before libusb is touched; a closed descriptor ends the copy there too
// (CheckJobInput), with the error line of a failed read.
TransferResult WriteToDeviceAtURI(const DeviceDescription& description, JobInput& input);

// The same for one copy read from fd.
TransferResult WriteToDeviceAtURI(const DeviceDescription& description, int fd);

}  // namespace Kelpwood
