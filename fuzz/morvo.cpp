// MORVO decoder over arbitrary records. Input: 2 bytes of width (little-endian, taken
// modulo 4200 so widths past the 4096-pixel limit occur too), then the records. A
// decoded bitmap must encode again and decode to the same pixels; decoding only its top
// rows must give those rows, and fail exactly when the whole decoding fails.
#include "image/bitmap.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const uint32_t width = (uint32_t{data[0]} | (uint32_t{data[1]} << 8)) % 4200;
    const std::vector<uint8_t> records(data + 2, data + size);

    Pixmill::Bitmap decoded;
    try {
        decoded = Pixmill::Bitmap::Decode(records, width, 0, Pixmill::BitmapFormat::MORVO);
    } catch (const Pixmill::BitmapException& e) {
        // Keeping only the top rows checks the rest all the same.
        try {
            Pixmill::Bitmap::DecodeMORVOTop(records, width, 0);
        } catch (const Pixmill::BitmapException& top) {
            if (std::strcmp(top.what(), e.what()) == 0) {
                return 0;
            }
        }
        std::abort();
    }
    const uint32_t height = decoded.GetHeight();
    for (const uint32_t rows : {0u, 1u, height / 2, height}) {
        const Pixmill::Bitmap top = Pixmill::Bitmap::DecodeMORVOTop(records, width, rows);
        const std::size_t bytes = std::size_t{std::min(rows, height)} * decoded.GetBytesPerRow();
        if (top.GetHeight() != std::min(rows, height) || top.GetData().size() != bytes ||
            !std::equal(top.GetData().begin(), top.GetData().end(), decoded.GetData().begin())) {
            std::abort();
        }
    }
    if (height == 0) {
        return 0;
    }

    std::stringstream stream;
    try {
        decoded.Encode(Pixmill::BitmapFormat::MORVO, stream);
    } catch (const Pixmill::BitmapException&) {
        return 0;  // re-encoding may exceed the size limit; that is a refusal, not a fault
    }
    const std::string bytes = stream.str();
    if (bytes.size() < 2) {
        std::abort();
    }
    const size_t length = (size_t{static_cast<uint8_t>(bytes[0])} << 8) | static_cast<uint8_t>(bytes[1]);
    if (length != bytes.size() - 2) {
        std::abort();
    }
    const std::vector<uint8_t> again(bytes.begin() + 2, bytes.end());
    const Pixmill::Bitmap redecoded = Pixmill::Bitmap::Decode(again, width, 0, Pixmill::BitmapFormat::MORVO);
    if (redecoded.GetData() != decoded.GetData() || redecoded.GetHeight() != decoded.GetHeight()) {
        std::abort();
    }
    return 0;
}
