/*
 * Turns RasterPage descriptions into CUPS raster streams in two independent ways. One writes each
 * header field by hand at its offset in the chosen byte order. The other, when libcups is present,
 * goes through cupsRasterOpenIO. Both share PagePoints and PageBytes, so a test can compare their
 * output for the same pages. BuildRaster writes the sync word once, then for each page
 * RasterHeader followed by RasterPageData.
 */
#include "support/raster_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#ifdef ZAV_HAVE_CUPS
#include <cups/raster.h>
#endif

namespace ZavTest {
namespace {

// A size given in points is kept as is. Otherwise 406 pixels at 203 dpi give 406 x 72 / 203 = 144
// points. A zero resolution yields 0 instead of a division by zero.
uint32_t PagePoints(uint32_t given, uint32_t pixels, uint32_t resolution)
{
    if (given != 0 || resolution == 0)
        return given;
    return static_cast<uint32_t>(uint64_t{pixels} * 72 / resolution);
}

void CheckData(const RasterPage& page)
{
    // Empty data means a white page. Otherwise the data must be exactly LineBytes() x height
    // bytes, for example 24 bytes for a 64 x 3 page.
    if (!page.data.empty() && page.data.size() != uint64_t{page.LineBytes()} * page.height)
        throw std::runtime_error("raster page data is not height x bytes per line long");
}

std::vector<uint8_t> PageBytes(const RasterPage& page)
{
    CheckData(page);
    if (!page.data.empty())
        return page.data;
    return std::vector<uint8_t>(uint64_t{page.LineBytes()} * page.height, 0);
}

// A page header written field by field at the offsets of the published layout.
class HeaderBytes {
public:
    // The buffer starts zero-filled, so any field that is not written stays 0.
    HeaderBytes(std::size_t size, bool bigEndian) : bytes_(size, '\0'), bigEndian_(bigEndian) {}

    void Number(std::size_t offset, uint32_t value)
    {
        for (int i = 0; i < 4; ++i) {
            // 0x01020304 is written as 01 02 03 04 in big-endian order and as 04 03 02 01
            // otherwise.
            const int shift = bigEndian_ ? 24 - 8 * i : 8 * i;
            bytes_[offset + i] = static_cast<char>((value >> shift) & 0xFF);
        }
    }

    void Text(std::size_t offset, const std::string& value)
    {
        std::memcpy(&bytes_[offset], value.data(), std::min<std::size_t>(value.size(), 64));
    }

    std::string Take() { return std::move(bytes_); }

private:
    std::string bytes_;
    bool bigEndian_;
};

void CheckVersion(RasterLayout layout)
{
    if (layout.version < 1 || layout.version > 3)
        throw std::runtime_error("raster version must be 1, 2 or 3");
}

// One line in the plainest valid compressed form: repeat byte 0, literal runs.
void AppendCompressedLine(std::string& out, const uint8_t* line, std::size_t size)
{
    // The leading 0 is the line repeat count, meaning the line appears once. Each literal run of
    // up to 128 bytes is led by 257 - count. A 130-byte line becomes 00, then 81 and 128 bytes,
    // then FF and 2 bytes.
    out += '\0';
    std::size_t pos = 0;
    while (pos < size) {
        const std::size_t count = std::min<std::size_t>(size - pos, 128);
        if (count == 1) {
            // A lone last byte is written as a repeat run of one, which carries the same byte.
            out += '\0';  // a run of one byte
        } else {
            out += static_cast<char>(257 - count);
        }
        out.append(reinterpret_cast<const char*>(line + pos), count);
        pos += count;
    }
}

}  // namespace

RasterPage RasterPage::Blank(uint32_t width, uint32_t height, uint32_t resolution)
{
    RasterPage page;
    page.width = width;
    page.height = height;
    page.xResolution = resolution;
    page.yResolution = resolution;
    return page;
}

uint32_t RasterPage::LineBytes() const { return bytesPerLine != 0 ? bytesPerLine : RowBytes(); }

// Rounds up to whole bytes: width 64 gives 8, width 65 gives 9.
uint32_t RasterPage::RowBytes() const { return static_cast<uint32_t>((uint64_t{width} + 7) / 8); }

void RasterPage::SetPixel(uint32_t x, uint32_t y, bool black)
{
    if (x >= width || y >= height)
        throw std::runtime_error("raster pixel outside the page");
    if (data.empty())
        data.assign(uint64_t{LineBytes()} * height, 0);
    uint8_t& byte = data[uint64_t{y} * LineBytes() + x / 8];
    // The most significant bit is leftmost: x = 5 sets bit 0x04 of byte 0 in row y.
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
    byte = black ? (byte | bit) : (byte & ~bit);
}

std::vector<uint8_t> RasterPage::Rows() const
{
    const std::vector<uint8_t> bytes = PageBytes(*this);
    std::vector<uint8_t> rows;
    rows.reserve(uint64_t{RowBytes()} * height);
    for (uint32_t y = 0; y < height; ++y) {
        // Each line starts at a multiple of LineBytes(), but only its first RowBytes() bytes are
        // kept, so padding from a wider bytesPerLine is dropped.
        const auto line = bytes.begin() + static_cast<std::ptrdiff_t>(uint64_t{y} * LineBytes());
        rows.insert(rows.end(), line, line + RowBytes());
    }
    return rows;
}

std::string RasterSyncWord(RasterLayout layout)
{
    CheckVersion(layout);
    static const char* const kWords[] = {"RaSt", "RaS2", "RaS3"};
    // The version check guarantees an index of 0 to 2. The words are stored in big-endian order,
    // so for little-endian RaSt is reversed to tSaR.
    std::string word = kWords[layout.version - 1];
    if (!layout.bigEndian)
        std::reverse(word.begin(), word.end());
    return word;
}

std::string RasterHeader(const RasterPage& page, RasterLayout layout)
{
    CheckVersion(layout);
    // Version 1 uses the 420-byte header; versions 2 and 3 use 1796 bytes, with cupsNumColors and
    // cupsPageSizeName at the end. Fields that are not written, such as cupsColorOrder, stay 0.
    HeaderBytes h(layout.version == 1 ? 420 : 1796, layout.bigEndian);
    h.Text(128, page.mediaType);
    h.Number(272, page.duplex ? 1 : 0);
    h.Number(276, page.xResolution);
    h.Number(280, page.yResolution);
    h.Number(340, page.numCopies);
    h.Number(344, page.orientation);
    h.Number(352, PagePoints(page.pageWidthPoints, page.width, page.xResolution));
    h.Number(356, PagePoints(page.pageHeightPoints, page.height, page.yResolution));
    h.Number(368, page.tumble ? 1 : 0);
    h.Number(372, page.width);
    h.Number(376, page.height);
    h.Number(380, page.cupsMediaType);
    h.Number(384, page.bitsPerColor);
    h.Number(388, page.bitsPerPixel);
    h.Number(392, page.LineBytes());
    h.Number(400, page.colorSpace);
    h.Number(404, layout.version == 2 ? 1 : 0);  // cupsCompression
    if (layout.version != 1) {
        h.Number(420, 1);  // cupsNumColors
        h.Text(1732, page.pageSizeName);
    }
    return h.Take();
}

std::string RasterPageData(const RasterPage& page, RasterLayout layout)
{
    CheckVersion(layout);
    const std::vector<uint8_t> bytes = PageBytes(page);
    // Versions 1 and 3 carry the bytes unchanged. Only version 2 compresses each line.
    if (layout.version != 2)
        return std::string(bytes.begin(), bytes.end());
    std::string out;
    const std::size_t line = page.LineBytes();
    for (uint32_t y = 0; y < page.height; ++y)
        AppendCompressedLine(out, bytes.data() + y * line, line);
    return out;
}

std::string BuildRaster(const std::vector<RasterPage>& pages, RasterLayout layout)
{
    // An empty page list gives a stream of the sync word alone.
    std::string out = RasterSyncWord(layout);
    for (const RasterPage& page : pages)
        out += RasterHeader(page, layout) + RasterPageData(page, layout);
    return out;
}

#ifdef ZAV_HAVE_CUPS
namespace {

ssize_t AppendToString(void* context, unsigned char* buffer, size_t length)
{
    // Reporting the full length tells libcups that every byte was taken.
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(buffer), length);
    return static_cast<ssize_t>(length);
}

void CopyText(char (&field)[64], const std::string& value)
{
    std::memset(field, 0, sizeof field);
    // At most 63 bytes are copied, so the field always ends with a zero byte.
    std::memcpy(field, value.data(), std::min<std::size_t>(value.size(), sizeof field - 1));
}

cups_page_header2_t CupsHeader(const RasterPage& page)
{
    cups_page_header2_t h;
    std::memset(&h, 0, sizeof h);
    CopyText(h.MediaType, page.mediaType);
    h.Duplex = page.duplex ? CUPS_TRUE : CUPS_FALSE;
    h.HWResolution[0] = page.xResolution;
    h.HWResolution[1] = page.yResolution;
    h.NumCopies = page.numCopies;
    h.Orientation = static_cast<cups_orient_t>(page.orientation);
    h.PageSize[0] = PagePoints(page.pageWidthPoints, page.width, page.xResolution);
    h.PageSize[1] = PagePoints(page.pageHeightPoints, page.height, page.yResolution);
    h.Tumble = page.tumble ? CUPS_TRUE : CUPS_FALSE;
    h.cupsWidth = page.width;
    h.cupsHeight = page.height;
    h.cupsMediaType = page.cupsMediaType;
    h.cupsBitsPerColor = page.bitsPerColor;
    h.cupsBitsPerPixel = page.bitsPerPixel;
    h.cupsBytesPerLine = page.LineBytes();
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = static_cast<cups_cspace_t>(page.colorSpace);
    h.cupsNumColors = 1;
    CopyText(h.cupsPageSizeName, page.pageSizeName);
    return h;
}

}  // namespace

std::string WriteRasterWithCups(const std::vector<RasterPage>& pages, CupsRasterMode mode)
{
    cups_mode_t cupsMode = CUPS_RASTER_WRITE;
    if (mode == CupsRasterMode::Compressed)
        cupsMode = CUPS_RASTER_WRITE_COMPRESSED;
    else if (mode == CupsRasterMode::PWG)
        cupsMode = CUPS_RASTER_WRITE_PWG;

    std::string out;
    // libcups writes through AppendToString, so the stream builds up in out.
    cups_raster_t* raster = cupsRasterOpenIO(AppendToString, &out, cupsMode);
    if (!raster)
        throw std::runtime_error(std::string("cupsRasterOpenIO: ") + cupsRasterErrorString());
    try {
        for (const RasterPage& page : pages) {
            cups_page_header2_t header = CupsHeader(page);
            std::vector<uint8_t> bytes = PageBytes(page);
            if (!cupsRasterWriteHeader2(raster, &header))
                throw std::runtime_error(std::string("cupsRasterWriteHeader2: ") + cupsRasterErrorString());
            // A page with no bytes, such as one of height 0, gets only its header.
            if (!bytes.empty() &&
                cupsRasterWritePixels(raster, bytes.data(), static_cast<unsigned>(bytes.size())) != bytes.size())
                throw std::runtime_error(std::string("cupsRasterWritePixels: ") + cupsRasterErrorString());
        }
    } catch (...) {
        // The raster is closed before the exception is passed on; the normal path closes it below
        // before returning out.
        cupsRasterClose(raster);
        throw;
    }
    cupsRasterClose(raster);
    return out;
}
#endif

}  // namespace ZavTest
