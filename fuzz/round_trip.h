// For the codec fuzz targets: the input compressed and decompressed again by one codec
// object must come back byte for byte; anything else aborts. Returns the compressed bytes.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>

namespace ZavFuzz {

template <typename Codec>
std::string ExpectRoundTrip(Codec& codec, const std::string& input)
{
    std::istringstream plain(input);
    std::ostringstream packed;
    codec.Compress(plain, packed);
    std::istringstream again(packed.str());
    std::ostringstream back;
    codec.Decompress(again, back);
    if (back.str() != input) {
        std::abort();
    }
    return packed.str();
}

}  // namespace ZavFuzz
