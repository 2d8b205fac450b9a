// Pixmill::ImageIO: reading the pixel rows of a TIFF file (summary: tiff_file_info.h).
//
// Strip i holds min(rowsPerStrip, height - i x rowsPerStrip) rows of GetBytesPerRow()
// bytes; the first ceil(height / rowsPerStrip) strips make the image and further ones are
// not read. Each strip is read from stripOffsets[i], stripByteCounts[i] bytes, and decoded
// by the compression:
//   1      the stored bytes as they are (predictor ignored)
//   5      TIFF LZW (early change), then the predictor
//   7      one complete JPEG stream (JPEGTables are not read), rows straight from libjpeg
//   8      Deflate, zlib-wrapped or bare (tiff_deflate_strip.h), then the predictor
// Predictor 1 is none, 2 horizontal differencing (8-bit samples); 16-bit samples are
// turned from the file's byte order into the host's.
//
// Bounds: an image of more than kMaxPictureBytes (256 MiB, image.h) pixel bytes is refused
// before anything is allocated for it, whichever function is asked ("The TIFF image is too
// large to read (<n> bytes, at most 268435456)"); a strip must lie within the file ("Unable
// to read required number of bytes"); the strips read by one call together hold no more
// bytes than the file ("Strip data exceeds the size of the TIFF file"); each decoder stops
// past the strip's expected size or 4096 times its stored size, whichever is less (no codec
// here expands data more), and a strip that decodes to any other size, or a JPEG line of
// another length than a row, is "Data in this TIFF file is not stored correctly" (also when
// there are fewer strips than the height needs). Memory follows the data that arrives:
// nothing is reserved from what a header claims beyond what the file could decode to.
// Failures throw ImageException; the codecs' Pressling exceptions pass through.
//
// When a caller passes a TIFFFileInfo pointer, the summary is copied there before any strip
// is read. The functions seek freely in the stream and leave it at the file's first byte.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <vector>

#include "image/image.h"
#include "image/tiff_file_info.h"

namespace Pixmill {

// Called once per decoded row; `row` is valid only during the call.
using TIFFRowHandler = std::function<void(const uint8_t* row, uint32_t length)>;

namespace ImageIO {

// The image, with the file's bits per sample, samples per pixel, width, height and
// resolution (truncated to whole dots per inch; 96 for a resolution that is not finite or
// does not fit, from 1 to 2^32 - 1). The strips decode straight into the image's pixel
// bytes: no decoded strip is held beside them.
Image ReadFromTIFFFormat(std::istream& stream, TIFFFileInfo* info = nullptr);

// All strips' decoded rows joined (decode true), or all strips' stored bytes joined
// (decode false, whatever the compression).
std::vector<uint8_t> ReadStripDataFromTIFFFormat(std::istream& stream, const TIFFFileInfo& info, bool decode);
std::vector<uint8_t> ReadStripDataFromTIFFFormat(std::istream& stream, bool decode, TIFFFileInfo* info = nullptr);

// Every decoded row of every strip, in order.
void ReadRowsFromTIFFFormat(std::istream& stream, const TIFFRowHandler& handler, TIFFFileInfo* info = nullptr);

// One strip, decoded and handed on row by row ("Invalid strip number" beyond the strips).
void DecodeStrip(std::istream& stream, const TIFFFileInfo& info, uint32_t strip, const TIFFRowHandler& handler);
// One strip's stored bytes.
std::vector<uint8_t> ReadStripBytes(std::istream& stream, const TIFFFileInfo& info, uint32_t strip);
// Hands `bytes` on in rows of rowSize ("Data in this TIFF file is not stored correctly"
// unless the size is a multiple of a non-zero rowSize).
void SplitRows(const std::vector<uint8_t>& bytes, uint32_t rowSize, const TIFFRowHandler& handler);

}  // namespace ImageIO

}  // namespace Pixmill
