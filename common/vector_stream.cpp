/*
 * Reads in blocks until a read fails, keeping the partial last block that gcount reports, because
 * the short read at the end of the input is the one that sets failbit.
 */
#include "common/vector_stream.h"

#include <array>

namespace Kelpwood {

std::vector<uint8_t> ReadWholeStream(std::istream& stream)
{
    constexpr std::streamsize kBlockSize = 1024;
    std::vector<uint8_t> data;
    std::array<char, kBlockSize> block{};
    while (!stream.fail()) {
        stream.read(block.data(), kBlockSize);
        const std::streamsize count = stream.gcount();
        if (count > 0) {
            const auto* first = reinterpret_cast<const uint8_t*>(block.data());
            data.insert(data.end(), first, first + count);
        }
    }
    return data;
}

}  // namespace Kelpwood
