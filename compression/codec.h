// The two codec interfaces. A codec turns a whole input stream into a whole output stream in
// one call and keeps nothing from one call to the next, so one object may be used any number
// of times.
//
//   Compress(input, output)    reads input to its end, writes the complete encoded form.
//   Decompress(input, output)  reads one encoded stream and writes the decoded bytes; what
//                              follows the encoded stream in input is left unread unless the
//                              codec says otherwise.
//
// Codecs read the input's stream buffer directly where they can (its state flags then stay as
// they were) and never test the output stream's state. Output produced before a failure stays
// written; callers treat the output as undefined after an exception.
//
// Decoders accept an output limit: decoded data longer than the limit raises
// DecompressionException(kOutputLimitMessage) as soon as it would cross it, so a small corrupt
// input can never make a decoder produce (or allocate for) more than its caller expects.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>

namespace Pressling {

// "No limit" for a decoder's output.
inline constexpr uint64_t kNoOutputLimit = UINT64_MAX;

inline constexpr const char* kOutputLimitMessage = "Decoded data exceeds the expected size";

class ICompressor {
public:
    virtual void Compress(std::istream& input, std::ostream& output) = 0;
    virtual ~ICompressor() = default;
};

class IDecompressor {
public:
    virtual void Decompress(std::istream& input, std::ostream& output) = 0;
    virtual ~IDecompressor() = default;
};

}  // namespace Pressling
