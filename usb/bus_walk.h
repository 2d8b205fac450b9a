// The walk over libusb's busses and devices that finds the accepted printers and gives
// each its port path (see port_path.h for the numbering).
//
// Every device libusb lists is counted, accepted or not, hubs included; there is no
// descent into hubs. The bus and device counters are 8 bits wide: the walk stops (with an
// error line) rather than let a counter wrap and give a second printer the path, and so
// the device URI, of a first one.
#pragma once

#include <vector>

#include "usb/port_path.h"
#include "usb/usb_device.h"
#include "usb/usb_id.h"

namespace Kelpwood {

// Appends each accepted device to `out`, closed, with its path. The all-zero filter takes
// every accepted device; any other filter takes only the device whose path equals it.
// False when libusb has no bus list.
bool WalkBusses(const USBContext& context, const USBIDSet& accepted, std::vector<USBDevice>& out,
                const USBPortPath& filter);

// One bus's device list, at depth 1: path[0] becomes depth + 1 and path[depth + 1]
// counts the device. False when the device counter ran out (the walk must stop).
bool WalkDevices(const USBContext& context, struct usb_device* first, const USBIDSet& accepted,
                 std::vector<USBDevice>& out, unsigned depth, USBPortPath& path, const USBPortPath& filter);

}  // namespace Kelpwood
