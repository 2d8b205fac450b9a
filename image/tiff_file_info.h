// Pixmill::TIFFFileInfo: the summary of a TIFF 6.0 file (either byte order) that the
// strip reader needs, parsed from its header and image file directories.
//
// Header: "II" (little-endian) or "MM" (big-endian), the number 42, the offset of the
// first directory. A directory: a 16-bit entry count, entries of 12 bytes (tag, type,
// count, four value bytes), the 32-bit offset of the next directory (0 ends the chain).
// Every directory of the chain is merged into one field table, the first occurrence of a
// tag winning. The chain stops at a directory already read, and at one that would make
// the entries read exceed the file's length (directories of a sound file never overlap).
//
// Values taken (see TIFFFileInfo's members), each missing or inconsistent one throwing
// ImageException at once, in this order:
//   Predictor (317, 1 when absent)      "Cannot determine compression of this TIFF" (259)
//   ImageWidth/ImageLength, 0 refused   "TIFF dimensions are invalid"
//   SamplesPerPixel                     "File does not specify number of samples per pixel"
//   BitsPerSample, one per sample, all equal (three messages)
//   PlanarConfiguration 2 with several samples: "Planar TIFF files with several samples
//                                        per pixel are not supported"
//   PhotometricInterpretation, StripOffsets, StripByteCounts, RowsPerStrip (0 refused:
//   "Invalid number of rows per strip"), equal strip counts, X/YResolution (RATIONAL),
//   ResolutionUnit (1 and 2 as they are, 3 centimetres: x 2.54).
// Field values that lie beyond the file, or a directory that does, throw
// "Read error reading from TIFF". Strip offsets and byte counts are checked when a strip
// is read (image_io.h), not here.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <vector>

namespace Pixmill {

// One directory entry as read.
struct TIFFField {
    uint16_t type = 0;   // 1 BYTE, 3 SHORT, 4 LONG, 5 RATIONAL are understood
    uint32_t count = 0;  // number of values
    // A single BYTE, SHORT or other value that fits: the value itself. Two to four BYTEs or
    // two SHORTs: the four value bytes read as a 32-bit number in the file's byte order.
    // Anything else: the offset of the values from the file's first byte.
    uint32_t value = 0;
};

using TIFFFieldTable = std::map<uint16_t, TIFFField>;

class TIFFFileInfo {
public:
    // All zero and empty.
    TIFFFileInfo() = default;
    // Parses the file whose first byte is at the stream's position.
    explicit TIFFFileInfo(std::istream& stream);

    // Bytes of one decoded row from bitsPerSample[0] (1, 2, 4, 8 or 16 bits), samples per
    // pixel and width: "Unsupported bit-depth for this TIFF file" for another depth (or no
    // depth at all), "TIFF dimensions are invalid" when the row does not fit in 32 bits.
    uint32_t GetBytesPerRow() const;

    uint32_t photometricInterpretation = 0;
    uint32_t samplesPerPixel = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t compression = 0;
    uint32_t predictor = 0;
    uint32_t rowsPerStrip = 0;
    double xResolution = 0;  // dots per inch
    double yResolution = 0;
    std::vector<uint32_t> bitsPerSample;
    std::vector<uint32_t> stripOffsets;
    std::vector<uint32_t> stripByteCounts;
    // The file's byte order ("MM"): 16-bit samples are turned into host order with it.
    bool bigEndian = false;
};

}  // namespace Pixmill
