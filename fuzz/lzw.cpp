// Fuzz target: the LZW decoder on arbitrary input (with an output limit, as the TIFF reader
// passes), to a stream and into a byte vector with the same results, and encoder round trips
// with both early-change settings.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "compression/exceptions.h"
#include "fuzz/quiet_warnings.h"
#include "fuzz/round_trip.h"
#include "compression/lzw.h"

namespace {

ZavFuzz::QuietWarnings quiet;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    quiet.Clear();
    for (const int32_t earlyChange : {0, 1}) {
        std::istringstream in(input);
        std::ostringstream out;
        std::string failure;
        try {
            Pressling::LZWCompression(earlyChange, 1 << 20).Decompress(in, out);
        } catch (const Pressling::Exception& e) {
            failure = e.what();
        }
        // Decoding into a byte vector gives the same bytes and the same failure.
        std::istringstream inAgain(input);
        std::vector<uint8_t> into;
        std::string intoFailure;
        try {
            Pressling::LZWCompression(earlyChange, 1 << 20).DecompressInto(inAgain, into);
        } catch (const Pressling::Exception& e) {
            intoFailure = e.what();
        }
        if (failure != intoFailure || out.str() != std::string(into.begin(), into.end())) {
            std::abort();
        }

        Pressling::LZWCompression codec(earlyChange);
        ZavFuzz::ExpectRoundTrip(codec, input);
    }
    return 0;
}
