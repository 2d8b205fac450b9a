// The IEEE 1284 device ID a printer answers to the USB printer class request
// GET_DEVICE_ID: two big-endian length bytes that count themselves, then "KEY:value;"
// fields ("MFG:KORVANE;MDL:Label Printer ZOLC;CMD:ZOLC;").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace Kelpwood {

// Answered for a printer that cannot be opened.
extern const char* const FallbackDeviceID;        // "MFG:KORVANE;MDL:Barcode Printer;CMD:ZOLC;"
extern const char* const MakeAndModelPrefix;      // "KORVANE "
extern const char* const GenericModelName;        // "Barcode Printer"

// The ID text in a GET_DEVICE_ID answer of `size` bytes. The length L is read as an
// unsigned big-endian number; L > 1 loses the 2 bytes of the length itself. Bytes are
// taken from data[2] on while they are not NUL, L is not used up and the answer holds
// them, so the text never reaches past data + size.
std::string DeviceIDFromAnswer(const uint8_t* data, size_t size);

// The fields of an ID: split at ';' (a final ';' gives no empty field, ";;" does), each
// field cut at its first ':' into key and value (no ':' gives an empty value); nothing
// trimmed or case-folded; the first occurrence of a key wins.
std::unordered_map<std::string, std::string> ParseDeviceID(const std::string& id);

// "KORVANE " and the MDL value, else the MODEL value, else "Barcode Printer".
std::string MakeAndModelFromDeviceID(const std::string& id);

}  // namespace Kelpwood
