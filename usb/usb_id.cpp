#include "usb/usb_id.h"

namespace Kelpwood {

// The one table of supported printers. These vendor and product ids are this project's
// own choice: they stand for the maker's eleven label printer models and are the only
// place to change when a model is added or the ids of real hardware are known.
const USBIDSet AcceptedUSBIDs = {
    {0x3A7C, 0x0201}, {0x3A7C, 0x0202}, {0x3A7C, 0x0203}, {0x3A7C, 0x0204},
    {0x3A7C, 0x0205}, {0x3A7C, 0x0206}, {0x3A7C, 0x0207}, {0x3A7C, 0x0208},
    {0x3A7C, 0x0209}, {0x3A7C, 0x020A}, {0x3A7C, 0x020B},
};

bool IsAcceptedUSBID(const USBIDSet& set, uint16_t vendor, uint16_t product)
{
    return set.count(USBID{vendor, product}) != 0;
}

}  // namespace Kelpwood
