// TIFF reader over arbitrary files: it must end in an image or in one of the library's
// exceptions, within memory and time bounded by the file. An image it reads must come back
// unchanged through the writer (compressions 1, 5 and 8) and the reader again, and the row
// interface must hand out the same bytes.
#include "compression/exceptions.h"
#include "fuzz/quiet_warnings.h"
#include "image/image_io.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

namespace {

ZavFuzz::QuietWarnings quiet;

void CheckRoundTrip(const Pixmill::Image& image)
{
    for (const uint16_t compression : {1, 5, 8}) {
        std::stringstream file;
        try {
            image.WriteToTIFFFormat(file, compression);
        } catch (const Pixmill::ImageException&) {
            return;  // numbers a TIFF file cannot hold
        }
        const Pixmill::Image back = Pixmill::ImageIO::ReadFromTIFFFormat(file);
        if (back.GetData() != image.GetData() || back.GetWidth() != image.GetWidth() ||
            back.GetHeight() != image.GetHeight() || back.GetSamplesPerPixel() != image.GetSamplesPerPixel() ||
            back.GetBitsPerSample() != image.GetBitsPerSample() || back.GetXResolution() != image.GetXResolution()) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    quiet.Clear();
    std::istringstream in(input);
    Pixmill::Image image;
    try {
        image = Pixmill::ImageIO::ReadFromTIFFFormat(in);
    } catch (const Pixmill::Exception&) {
        return 0;
    } catch (const Pressling::Exception&) {
        return 0;
    }
    std::vector<uint8_t> rows;
    Pixmill::ImageIO::ReadRowsFromTIFFFormat(in, [&rows](const uint8_t* row, uint32_t length) {
        rows.insert(rows.end(), row, row + length);
    });
    if (rows != image.GetData()) {
        std::abort();
    }
    CheckRoundTrip(image);
    return 0;
}
