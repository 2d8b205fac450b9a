// Builds CUPS raster streams for tests, from a plain description of 1-bit pages.
//
//   RasterPage page = RasterPage::Blank(64, 3, 203);   // 64 x 3 pixels at 203 dpi
//   page.SetPixel(5, 1);                               // black
//   std::string job = WriteRasterWithCups({page}, CupsRasterMode::Plain);   // libcups
//   std::string old = BuildRaster({page}, {.bigEndian = true, .version = 1}); // by hand
//
// WriteRasterWithCups uses the real CUPS raster library (cupsRasterOpenIO), so it is an
// independent oracle of the format; it exists only when ZAV_HAVE_CUPS is defined (the
// support library links libcups when the build finds it). Its modes:
//   Plain       version 3, host byte order, rows as they are
//   Compressed  version 2, run-length compressed rows
//   PWG         PWG raster: version 2, big-endian, compressed (libcups rewrites some
//               header fields in this mode)
// BuildRaster writes the same streams without libcups, in any byte order and version:
// versions 1 and 3 carry plain lines, version 2 lines in the simplest valid run-length
// form (repeat byte 0, literal runs of up to 128 bytes). It writes exactly what the
// description says, hostile values included (depths, line lengths, sizes).
//
// Both throw std::runtime_error on a description they cannot write (data of the wrong
// length, a libcups failure).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ZavTest {

struct RasterPage {
    uint32_t width = 0;            // cupsWidth, pixels
    uint32_t height = 0;           // cupsHeight, rows
    uint32_t xResolution = 203;    // HWResolution[0]
    uint32_t yResolution = 203;    // HWResolution[1]
    uint32_t pageWidthPoints = 0;  // PageSize[0]; 0: width x 72 / xResolution
    uint32_t pageHeightPoints = 0; // PageSize[1]; 0: height x 72 / yResolution
    uint32_t numCopies = 1;        // NumCopies
    uint32_t orientation = 0;      // Orientation: 0, 1, 2, 3 = 0, 90, 180, 270 degrees
    bool duplex = false;           // Duplex
    bool tumble = false;           // Tumble
    uint32_t bitsPerColor = 1;     // cupsBitsPerColor
    uint32_t bitsPerPixel = 1;     // cupsBitsPerPixel
    uint32_t bytesPerLine = 0;     // cupsBytesPerLine; 0: (width + 7) / 8
    uint32_t colorSpace = 3;       // cupsColorSpace (3: black, 1 bits print)
    uint32_t cupsMediaType = 0;    // cupsMediaType
    std::string mediaType;         // MediaType
    std::string pageSizeName;      // cupsPageSizeName (versions 2 and 3)
    // height x LineBytes() bytes, rows top to bottom, 1 = black, most significant bit
    // leftmost. Empty: an all-white page.
    std::vector<uint8_t> data;

    static RasterPage Blank(uint32_t width, uint32_t height, uint32_t resolution = 203);

    uint32_t LineBytes() const;    // bytesPerLine, or (width + 7) / 8 when it is 0
    uint32_t RowBytes() const;     // (width + 7) / 8: the row length of the page's bitmap
    // Sets a pixel in data (which is filled with white first when empty).
    void SetPixel(uint32_t x, uint32_t y, bool black = true);
    // The page's lines, each cut to RowBytes(): what a reader keeps of the page.
    std::vector<uint8_t> Rows() const;
};

enum class CupsRasterMode { Plain, Compressed, PWG };

#ifdef ZAV_HAVE_CUPS
std::string WriteRasterWithCups(const std::vector<RasterPage>& pages, CupsRasterMode mode);
#endif

struct RasterLayout {
    bool bigEndian = false;
    int version = 3;  // 1, 2 or 3
};

std::string BuildRaster(const std::vector<RasterPage>& pages, RasterLayout layout = {});
// The pieces, for streams cut short or with hand-made page data.
std::string RasterSyncWord(RasterLayout layout);
std::string RasterHeader(const RasterPage& page, RasterLayout layout);  // 420 or 1796 bytes
std::string RasterPageData(const RasterPage& page, RasterLayout layout);

}  // namespace ZavTest
