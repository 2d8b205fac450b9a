// The printer models the USB programs accept: one vendor id, eleven product ids. A device
// whose (vendor, product) pair is not in AcceptedUSBIDs is passed over by the bus walk.
#pragma once

#include <cstdint>
#include <unordered_set>

namespace Kelpwood {

struct USBID {
    uint16_t vendor = 0;
    uint16_t product = 0;

    bool operator==(const USBID&) const = default;
};

// vendor in the upper 16 bits, product in the lower 16 bits.
struct USBIDHash {
    std::size_t operator()(const USBID& id) const
    {
        return static_cast<std::size_t>((static_cast<uint32_t>(id.vendor) << 16) | id.product);
    }
};

using USBIDSet = std::unordered_set<USBID, USBIDHash>;

// The supported models, built before main runs.
extern const USBIDSet AcceptedUSBIDs;

bool IsAcceptedUSBID(const USBIDSet& set, uint16_t vendor, uint16_t product);

}  // namespace Kelpwood
