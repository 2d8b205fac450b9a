// zavtool render's reader over arbitrary command files. Input: one byte choosing the
// resolution (8, 12 or 24 dots per millimetre, by its value modulo 3), then the command
// file. Only the driver's and the image library's exceptions may end a run; a drawn label
// must write a TIFF file that reads back to the same pixels.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "common/exception.h"
#include "image/bitmap.h"
#include "image/image_io.h"
#include "tool/render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    static const uint32_t kResolutions[3] = {8, 12, 24};
    const uint32_t dotsPerMillimetre = kResolutions[data[0] % 3];
    std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));

    Pixmill::Bitmap canvas;
    try {
        const Pixmill::Size size = Kelpwood::ZAVTool::FindLabelSize(in, dotsPerMillimetre);
        // Large labels are allowed, but drawing them teaches the fuzzer nothing new.
        if ((uint64_t{size.width} + 7) / 8 * size.height > (uint64_t{4} << 20)) {
            return 0;
        }
        canvas = Kelpwood::ZAVTool::RenderCommands(in, size, dotsPerMillimetre);
    } catch (const Kelpwood::Exception&) {
        return 0;
    } catch (const Pixmill::Exception&) {
        return 0;
    }

    std::stringstream file;
    canvas.Write(Pixmill::ImageFormat::TIFF, file);
    const Pixmill::Image back = Pixmill::ImageIO::ReadFromTIFFFormat(file);
    if (back.GetWidth() != canvas.GetWidth() || back.GetHeight() != canvas.GetHeight() ||
        back.GetData() != canvas.GetData()) {
        std::abort();
    }
    return 0;
}
