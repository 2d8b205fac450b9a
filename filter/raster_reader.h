// Reader of CUPS raster streams: a 4-byte sync word, then per page a page header and the
// page's pixel lines. Versions 1 to 3, either byte order:
//
//   sync word   "RaS3" "RaS2" "RaSt"  big-endian, versions 3, 2, 1
//               "3SaR" "2SaR" "tSaR"  little-endian, versions 3, 2, 1
//   header      420 bytes (version 1) or 1796 bytes (versions 2, 3); numbers and reals in
//               the stream's byte order, booleans true when any byte is non-zero, 64-byte
//               strings cut at their first NUL
//   page data   cupsHeight lines of cupsBytesPerLine bytes; version 2 lines are run-length
//               compressed (ReadCUPSPageRows)
//
// The filter takes 1-bit pages only; IsSupportedPageGeometry says which headers it reads.
// Failures: IOException "Unable to read from input" (input ends inside a sync word, a
// header or page data), CUPSSyncException "Format not understood" (unknown sync word),
// CUPSFormatException "Unable to read fields" (version 1 header that cannot be parsed).
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "common/exception.h"

namespace Kelpwood {

class CUPSSyncException : public Exception {
public:
    explicit CUPSSyncException(const std::string& message) : Exception(message) {}
};

class CUPSFormatException : public Exception {
public:
    explicit CUPSFormatException(const std::string& message) : Exception(message) {}
};

// The raster format's enumerations keep the number from the stream unchanged: values
// outside the named ones are passed on, not refused.
enum class CUPSMediaAction : uint32_t { None = 0, File = 1, Job = 2, Set = 3, Page = 4 };  // AdvanceMedia, CutMedia, Jog
enum class CUPSEdge : uint32_t { Top = 0, Right = 1, Bottom = 2, Left = 3 };
enum class CUPSOrientation : uint32_t { Rotate0 = 0, Rotate90 = 1, Rotate180 = 2, Rotate270 = 3 };
enum class CUPSColorSpace : uint32_t { W = 0, RGB = 1, RGBA = 2, K = 3, CMY = 4, YMC = 5, CMYK = 6 };

// HWResolution. Declared y first; the stream's first value is x.
struct CUPSResolution {
    uint32_t y = 0;  // vertical dots per inch
    uint32_t x = 0;  // horizontal dots per inch
};

// PageSize in points.
struct CUPSPageSize {
    uint32_t x = 0;  // width
    uint32_t y = 0;  // length
};

// "0 deg", "90 deg", "180 deg", "270 deg"; nothing for other values.
std::ostream& operator<<(std::ostream& out, CUPSOrientation orientation);

class CUPSRasterFormat {
public:
    // Reads and checks the sync word: the first 4 bytes of the job.
    explicit CUPSRasterFormat(std::istream& input);

    uint32_t ByteOrder() const { return byteOrder_; }  // 1 big-endian, 0 little-endian
    uint32_t Version() const { return version_; }      // 1, 2 or 3

private:
    uint32_t byteOrder_ = 0;
    uint32_t version_ = 0;
};

// One page header, with the published field names. A default-constructed header is all
// zero, false and empty; so are the version 2 members after a version 1 header.
struct CUPSPageHeader {
    CUPSPageHeader() = default;
    // Reads one header (420 or 1796 bytes, in one read) from the current position.
    CUPSPageHeader(const CUPSRasterFormat& format, std::istream& input);

    std::string MediaClass;
    std::string MediaColor;
    std::string MediaType;
    std::string OutputType;
    uint32_t AdvanceDistance = 0;
    CUPSMediaAction AdvanceMedia = CUPSMediaAction::None;
    bool Collate = false;
    CUPSMediaAction CutMedia = CUPSMediaAction::None;
    bool Duplex = false;
    CUPSResolution resolution;
    std::array<uint32_t, 4> ImagingBoundingBox{};  // left, bottom, right, top
    bool InsertSheet = false;
    CUPSMediaAction Jog = CUPSMediaAction::None;
    CUPSEdge LeadingEdge = CUPSEdge::Top;
    std::array<uint32_t, 2> Margins{};
    bool ManualFeed = false;
    uint32_t MediaPosition = 0;
    uint32_t MediaWeight = 0;
    bool MirrorPrint = false;
    bool NegativePrint = false;
    uint32_t NumCopies = 0;
    CUPSOrientation orientation = CUPSOrientation::Rotate0;
    bool OutputFaceUp = false;
    CUPSPageSize pageSize;
    bool Separations = false;
    bool TraySwitch = false;
    bool Tumble = false;
    uint32_t cupsWidth = 0;
    uint32_t cupsHeight = 0;
    uint32_t cupsMediaType = 0;
    uint32_t cupsBitsPerColor = 0;
    uint32_t cupsBitsPerPixel = 0;
    uint32_t cupsBytesPerLine = 0;
    uint32_t cupsColorOrder = 0;
    CUPSColorSpace cupsColorSpace = CUPSColorSpace::W;
    uint32_t cupsCompression = 0;
    uint32_t cupsRowCount = 0;
    uint32_t cupsRowFeed = 0;
    uint32_t cupsRowStep = 0;
    // Versions 2 and 3 only.
    uint32_t cupsNumColors = 0;
    float cupsBorderlessScalingFactor = 0;
    std::array<float, 2> cupsPageSize{};
    std::array<float, 4> cupsImagingBBox{};
    std::vector<uint32_t> cupsInteger;     // 16 values
    std::vector<float> cupsReal;           // 16 values
    std::vector<std::string> cupsString;   // 16 values
    std::string cupsMarkerType;
    std::string cupsRenderingIntent;
    std::string cupsPageSizeName;
    // The format the header was read with.
    uint32_t byteOrder = 0;
    uint32_t version = 0;
};

constexpr std::size_t kCUPSHeaderSizeV1 = 420;
constexpr std::size_t kCUPSHeaderSizeV2 = 1796;

// The largest page the filter takes: cupsBytesPerLine x cupsHeight as the stream describes
// it, each line counted as at least one byte. 128 MiB is a 4-inch label at 600 dpi
// almost 19 metres long, far beyond any real medium.
constexpr uint64_t kMaxCUPSPageBytes = uint64_t{128} << 20;

// The width in whole bytes: the length of one row of the page's bitmap.
uint32_t CUPSRowBytes(const CUPSPageHeader& header);

// True for the pages the filter reads: exactly 1 bit per colour and per pixel,
// cupsBytesPerLine at least CUPSRowBytes, and the page within kMaxCUPSPageBytes.
// Checked in 64-bit arithmetic.
bool IsSupportedPageGeometry(const CUPSPageHeader& header);

// Reads the cupsHeight lines that follow the header on the input and returns them as
// bitmap rows of CUPSRowBytes bytes each (1 = black, most significant bit leftmost):
// the bytes of a line beyond CUPSRowBytes are dropped and the padding bits beyond
// cupsWidth cleared. Version 2 lines are run-length decoded: each line starts with a
// repeat byte r (the line appears r + 1 times), then runs until the line is full:
//   0..127    the next byte repeated n + 1 times
//   129..255  257 - n literal bytes
//   128       the rest of the line white
// Runs are clipped at the line's end (a clipped literal run takes only the bytes that
// fit) and line repeats at the page's end. Memory grows with the lines that arrived, so
// a stream that ends early fails before a page-sized allocation. The stream is read
// through its buffer, one byte per step only for compressed lines.
// REQUIRES: IsSupportedPageGeometry(header). Throws IOException "Unable to read from
// input" when the input ends early (and leaves it failed).
std::vector<uint8_t> ReadCUPSPageRows(const CUPSPageHeader& header, std::istream& input);

}  // namespace Kelpwood
