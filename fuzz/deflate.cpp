// Fuzz target: the raw Deflate decoder on arbitrary input, checked against zlib. Where zlib
// decodes the input to the end of a final block within the output limit, the decoder must
// give the same bytes and leave the same bytes unread; decoding into a byte vector must give
// what decoding to a stream gives, failures included; and any input, encoded by the encoder,
// must come back from both decoders unchanged.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "compression/deflate.h"
#include "fuzz/round_trip.h"
#include "compression/exceptions.h"

namespace {

constexpr uint64_t kLimit = 1 << 20;

// zlib's raw inflate: true and the output when the stream ends within the limit.
bool ZlibInflate(const std::string& input, std::string& output, size_t& unread)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) {
        std::abort();
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = static_cast<uInt>(input.size());
    static std::string buffer(kLimit + 1, '\0');  // once: zeroing a megabyte per run is slow
    z.next_out = reinterpret_cast<Bytef*>(buffer.data());
    z.avail_out = static_cast<uInt>(buffer.size());
    const int status = inflate(&z, Z_FINISH);
    output.assign(buffer.data(), z.total_out);
    unread = z.avail_in;
    inflateEnd(&z);
    return status == Z_STREAM_END && output.size() <= kLimit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);

    std::istringstream in(input);
    std::ostringstream out;
    bool decoded = true;
    std::string failure;
    try {
        Pressling::DeflateCompression(kLimit).Decompress(in, out);
    } catch (const Pressling::Exception& e) {
        decoded = false;
        failure = e.what();
    }
    // Decoding into a vector gives the same bytes, the same failure and leaves the same input.
    std::istringstream inAgain(input);
    std::vector<uint8_t> into;
    std::string intoFailure;
    try {
        Pressling::DeflateCompression(kLimit).DecompressInto(inAgain, into);
    } catch (const Pressling::Exception& e) {
        intoFailure = e.what();
    }
    if (failure != intoFailure || out.str() != std::string(into.begin(), into.end()) ||
        in.rdbuf()->in_avail() != inAgain.rdbuf()->in_avail()) {
        std::abort();
    }
    std::string expected;
    size_t unread = 0;
    if (ZlibInflate(input, expected, unread)) {
        if (!decoded || out.str() != expected || static_cast<size_t>(in.rdbuf()->in_avail()) != unread) {
            std::abort();
        }
    }

    Pressling::DeflateCompression codec;
    const std::string packed = ZavFuzz::ExpectRoundTrip(codec, input);
    std::string zlibBack;
    if (input.size() <= kLimit && (!ZlibInflate(packed, zlibBack, unread) || zlibBack != input)) {
        std::abort();
    }
    return 0;
}
