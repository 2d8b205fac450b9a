// Where the bus walk met a device, and the "zav://" device URI built from it.
//
// USBPortPath: 8 bytes. Byte 0 is the depth marker (1 while a bus is entered, 2 once a
// device on it is visited), byte 1 the bus number, byte 2 the device number, bytes 3-7
// are 0. Busses and devices are counted from 1 in libusb's list order; the device count
// runs on across busses. The all-zero path is the walk's "any port" filter.
//
// Device URI: "zav://" H "/?p=" P, where H is the decimal form of the path read as one
// big-endian unsigned 64-bit number (bus 1, device 1 gives 144397762564194304) and P the
// decimal USB product id. Two device URIs name the same printer when they are equal in
// every part, so the product id belongs to the printer's identity: a job goes only to a
// printer at that path (any, for host 0) whose product id is P. A URI without "p" sets no
// product condition: host 0 then means the first accepted printer at any port, another
// host the printer at that place, whatever its model.
//
// Reading one back is strict, because a URI that is read as some other number sends a job
// to some other printer: H is decimal digits only (no blank, sign or trailing text) and
// fits in 64 bits; P, when there is one, is decimal digits only, fits in 16 bits and is
// given once. Anything else makes the URI unusable (DeviceURIException). Its message names
// the URI as it was configured (DEVICE_URI, a queue's device-uri) and the decoded value at
// fault, both made one printable line (LogSafe), so a "%00" shows as \x00 and cuts nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/exception.h"
#include "uri/uri.h"

namespace Kelpwood {

using USBPortPath = std::array<uint8_t, 8>;

// A device URI that names no printer: no URI at all, a port that is no number, a host or a
// product id that is not what the URI form above allows.
class DeviceURIException : public Exception {
public:
    explicit DeviceURIException(const std::string& message) : Exception(message) {}
};

// The device URI text for a path and product id.
std::string DeviceURIText(const USBPortPath& path, uint16_t product);

// A device URI text (DEVICE_URI, a queue's device-uri) parsed with no default port.
// Whatever the URI codec refuses becomes a DeviceURIException that names the text:
// "Invalid URI: <text>", "Invalid port number in URI <text>", "Invalid or incomplete escape
// sequence in URI <text>". The host and query are not checked here.
URI ParseDeviceURI(const std::string& text);

// The path encoded in a device URI's host (H above); `text` is the URI as configured, for
// the message. DeviceURIException when the host is not decimal digits only or does not fit
// in 64 bits.
USBPortPath DevicePathFromURI(const URI& uri, std::string_view text);

// The product id of a device URI's query (P above), or none when it has no "p" pair;
// `text` as above. DeviceURIException when there is more than one "p" pair, or its value
// is not decimal digits only or exceeds 65535 (an empty value included).
std::optional<uint16_t> DeviceProductFromURI(const URI& uri, std::string_view text);

bool IsAnyPath(const USBPortPath& path);

}  // namespace Kelpwood
