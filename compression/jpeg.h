// JPEG decoding through libjpeg (TIFF compression 7, each strip a complete JPEG stream).
//
// The decoder uses libjpeg's default output for the stream (its own colour space and number
// of components: one byte per sample, a greyscale stream gives W bytes a line, a colour one
// 3 W) and hands the scan lines out top line first, either written one after another to an
// output stream (Decompress) or one at a time to a row callback (DecompressRows), whose
// bytes are valid only during the call.
//
// Every fatal libjpeg error, the input ending before the image does among them, raises
// DecompressionException "JPEG Library error"; lines delivered before it stay delivered.
// libjpeg's warnings and trace messages are dropped, nothing is printed. A declared image
// larger than the output limit raises kOutputLimitMessage before decoding starts. The
// libjpeg object is released on every path.
//
// Scans: every scan of a progressive (or multi-scan) stream walks all blocks of the frame,
// however few bytes it holds, so a small file of thousands of tiny refinement scans would
// keep the decoder busy for minutes. A stream whose scan number kMaxScans + 1 starts raises
// DecompressionException kTooManyScansMessage before that scan is decoded (checked through
// libjpeg's progress hook, as djpeg's -maxscans does). Ordinary progressive streams have
// about ten scans.
#pragma once

#include <cstdint>
#include <functional>

#include "compression/codec.h"

namespace Pressling {

class JPEGCompression : private IDecompressor {
public:
    static constexpr uint32_t kMaxScans = 300;
    static constexpr const char* kTooManyScansMessage = "JPEG stream has too many scans";

    using RowCallback = std::function<void(const uint8_t* row, uint32_t length)>;

    // maxOutput: a declared image of more bytes raises kOutputLimitMessage.
    explicit JPEGCompression(uint64_t maxOutput = kNoOutputLimit) : maxOutput_(maxOutput) {}

    void Decompress(std::istream& input, std::ostream& output) override;
    void DecompressRows(std::istream& input, const RowCallback& callback);

private:
    void Decode(std::istream& input, std::ostream* output, const RowCallback& callback);

    uint64_t maxOutput_;
};

}  // namespace Pressling
