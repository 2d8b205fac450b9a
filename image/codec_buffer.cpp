/*
 * Wraps both vectors in vector stream buffers so a stream codec reads `in` and writes `out`
 * through ordinary istream and ostream objects. The two public calls share one helper and differ
 * only in which codec method the lambda invokes.
 */
#include "image/codec_buffer.h"

#include "common/vector_stream.h"

#include <istream>
#include <ostream>

namespace Pixmill {

namespace {

template <typename Run>
std::size_t RunOverVectors(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, Run run)
{
    Kelpwood::BasicInputVectorStreamBuffer<> inBuffer(in);
    // Each stream is declared after its buffer, so it is destroyed before the buffer it points to.
    std::istream input(&inBuffer);
    Kelpwood::BasicOutputVectorStreamBuffer<> outBuffer(out);
    std::ostream output(&outBuffer);
    run(input, output);
    // Measured after the run, so the count also includes any bytes `out` held before the call.
    return out.size();
}

}  // namespace

std::size_t CompressBuffer(Pressling::ICompressor& codec, const std::vector<uint8_t>& in, std::vector<uint8_t>& out)
{
    return RunOverVectors(in, out, [&codec](std::istream& i, std::ostream& o) { codec.Compress(i, o); });
}

std::size_t DecompressBuffer(Pressling::IDecompressor& codec, const std::vector<uint8_t>& in,
                             std::vector<uint8_t>& out)
{
    return RunOverVectors(in, out, [&codec](std::istream& i, std::ostream& o) { codec.Decompress(i, o); });
}

}  // namespace Pixmill
