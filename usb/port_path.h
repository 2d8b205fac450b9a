// Where the bus walk met a device, and the "zav://" device URI built from it.
//
// USBPortPath: 8 bytes. Byte 0 is the depth marker (1 while a bus is entered, 2 once a
// device on it is visited), byte 1 the bus number, byte 2 the device number, bytes 3-7
// are 0. Busses and devices are counted from 1 in libusb's list order; the device count
// runs on across busses. The all-zero path is the walk's "any printer" filter.
//
// Device URI: "zav://" H "/?p=" P, where H is the decimal form of the path read as one
// big-endian unsigned 64-bit number (bus 1, device 1 gives 144397762564194304) and P the
// decimal USB product id. Two device URIs name the same printer when they are equal in
// every part, so the product id belongs to the printer's identity.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "uri/uri.h"

namespace Kelpwood {

using USBPortPath = std::array<uint8_t, 8>;

// The device URI text for a path and product id.
std::string DeviceURIText(const USBPortPath& path, uint16_t product);

// The path encoded in a device URI's host. The host is read by std::stoull (leading
// blanks and a sign accepted, the number ends at the first non-digit); a host that is no
// number throws std::invalid_argument, one too large std::out_of_range (both "stoull").
// The query is not looked at.
USBPortPath DevicePathFromURI(const URI& uri);

bool IsAnyPath(const USBPortPath& path);

}  // namespace Kelpwood
