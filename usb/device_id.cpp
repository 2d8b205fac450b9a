/*
 * Reads a GET_DEVICE_ID answer into text and takes a make-and-model from it. DeviceIDFromAnswer
 * strips the length prefix, ParseDeviceID splits the fields, and MakeAndModelFromDeviceID looks up
 * the model key.
 */
#include "usb/device_id.h"

namespace Kelpwood {

const char* const FallbackDeviceID = "MFG:KORVANE;MDL:Barcode Printer;CMD:ZOLC;";
const char* const MakeAndModelPrefix = "KORVANE ";
const char* const GenericModelName = "Barcode Printer";

std::string DeviceIDFromAnswer(const uint8_t* data, size_t size)
{
    if (size < 2)
        return std::string();
    // Bytes 0x00 0x2A give 42, and 40 text bytes remain after the length is reduced by 2. A length
    // of 0 takes nothing, and a length of 1 is not reduced, so it takes one byte.
    size_t length = static_cast<size_t>(data[0]) * 256 + data[1];
    if (length > 1)
        length -= 2;
    std::string id;
    for (size_t i = 2; i < size && length != 0 && data[i] != 0; ++i, --length)
        id.push_back(static_cast<char>(data[i]));
    return id;
}

std::unordered_map<std::string, std::string> ParseDeviceID(const std::string& id)
{
    std::unordered_map<std::string, std::string> fields;
    size_t start = 0;
    while (start < id.size()) {
        size_t end = id.find(';', start);
        if (end == std::string::npos)
            end = id.size();
        const std::string field = id.substr(start, end - start);
        const size_t colon = field.find(':');
        if (colon == std::string::npos)
            fields.emplace(field, std::string());
        else
            fields.emplace(field.substr(0, colon), field.substr(colon + 1));
        // After the last field, start goes past id.size(), and that ends the loop.
        start = end + 1;
    }
    return fields;
}

std::string MakeAndModelFromDeviceID(const std::string& id)
{
    const auto fields = ParseDeviceID(id);
    // MDL is looked up first, so "MDL:;MODEL:X" gives "KORVANE " with an empty model, not X.
    for (const char* key : {"MDL", "MODEL"}) {
        const auto found = fields.find(key);
        if (found != fields.end())
            return MakeAndModelPrefix + found->second;
    }
    return std::string(MakeAndModelPrefix) + GenericModelName;
}

}  // namespace Kelpwood
