// Fuzz target: the JPEG decoder on arbitrary input, with an output limit as the TIFF reader
// passes. Every line handed out has the same length, and no more lines than the limit allows.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "compression/exceptions.h"
#include "compression/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr uint64_t kLimit = 4 << 20;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    uint64_t total = 0;
    uint32_t lineLength = 0;
    try {
        Pressling::JPEGCompression(kLimit).DecompressRows(in, [&](const uint8_t* row, uint32_t length) {
            if (row == nullptr || (total != 0 && length != lineLength)) {
                std::abort();
            }
            lineLength = length;
            total += length;
        });
    } catch (const Pressling::Exception&) {
    }
    if (total > kLimit) {
        std::abort();
    }
    return 0;
}
