/*
 * Turns a CUPS raster stream into 1-bit page bitmaps. CUPSRasterFormat reads the sync word first
 * and fixes the byte order and version. Each CUPSPageHeader then takes its fields through a
 * FieldCursor in that byte order. ReadCUPSPageRows is called only for headers that
 * IsSupportedPageGeometry accepts: it reads the page data through a PageDataSource, picks plain or
 * run-length lines by the header's version, and then clears the padding bits. Row storage grows
 * with the data that actually arrives, not with the size the header claims.
 */
#include "filter/raster_reader.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "common/logger.h"

namespace Kelpwood {
namespace {

// Message of every IOException raised here, whether the sync word, a header or page data runs
// short.
const char* const kReadFailure = "Unable to read from input";

// One accepted sync word, with the byte order (1 big-endian, 0 little-endian) and version it
// selects.
struct SyncWord {
    char bytes[4];
    uint32_t byteOrder;
    uint32_t version;
};

// Searched in order; the first four bytes must equal one entry exactly.
constexpr SyncWord kSyncWords[] = {
    {{'R', 'a', 'S', '3'}, 1, 3}, {{'R', 'a', 'S', '2'}, 1, 2}, {{'R', 'a', 'S', 't'}, 1, 1},
    {{'3', 'S', 'a', 'R'}, 0, 3}, {{'2', 'S', 'a', 'R'}, 0, 2}, {{'t', 'S', 'a', 'R'}, 0, 1},
};

// Every header string takes this many bytes whatever its length; version 2 headers hold 16
// numbers, 16 reals and 16 strings.
constexpr std::size_t kStringField = 64;
constexpr std::size_t kVersion2Entries = 16;

// Takes the header's fields in order from the bytes of one header.
class FieldCursor {
public:
    FieldCursor(const char* data, std::size_t size, uint32_t byteOrder)
        : data_(data), size_(size), byteOrder_(byteOrder)
    {
    }

    // Always advances by the whole 64-byte field and keeps only the bytes before the first NUL;
    // with no NUL all 64 bytes are kept.
    std::string String()
    {
        const char* field = Take(kStringField);
        const void* nul = std::memchr(field, '\0', kStringField);
        return std::string(field, nul ? static_cast<const char*>(nul) : field + kStringField);
    }

    // Any non-zero byte counts as true, so the result does not depend on byte order.
    bool Boolean()
    {
        const char* field = Take(4);
        return field[0] != 0 || field[1] != 0 || field[2] != 0 || field[3] != 0;
    }

    // Copied with memcpy because fields sit at arbitrary offsets in the byte array; FromByteOrder
    // then converts from the stream's byte order.
    uint32_t Number()
    {
        uint32_t raw = 0;
        std::memcpy(&raw, Take(4), 4);
        return FromByteOrder(static_cast<int>(byteOrder_), raw);
    }

    float Real()
    {
        float raw = 0;
        std::memcpy(&raw, Take(4), 4);
        return FromByteOrder(static_cast<int>(byteOrder_), raw);
    }

    template <typename Enum>
    Enum Enumeration()
    {
        return static_cast<Enum>(Number());
    }

private:
    // Returns the start of the next n bytes and advances; each accessor calls it once, so the
    // order of the accessor calls alone decides the field layout.
    const char* Take(std::size_t n)
    {
        // The caller reads exactly one header's bytes, so this only guards the field table.
        if (size_ - used_ < n)
            throw CUPSFormatException("Unable to read fields");
        const char* field = data_ + used_;
        used_ += n;
        return field;
    }

    const char* data_;
    std::size_t size_;
    uint32_t byteOrder_;
    // Bytes consumed so far; Take keeps it at or below size_, so size_ - used_ cannot wrap.
    std::size_t used_ = 0;
};

// Unformatted reads of page data straight from the stream's buffer: one inline step per
// byte in the usual case, and one exception with the input left failed when it runs dry.
class PageDataSource {
public:
    // A stream with no buffer, or one that is already not good, fails at once, before any byte is
    // taken.
    explicit PageDataSource(std::istream& input) : input_(input), buffer_(input.rdbuf())
    {
        if (!buffer_ || !input_.good())
            Fail();
    }

    uint8_t NextByte()
    {
        // sbumpc reports the end as eof instead of throwing, so that case is turned into Fail
        // here.
        const auto c = buffer_->sbumpc();
        if (c == std::char_traits<char>::eof())
            Fail();
        return static_cast<uint8_t>(c);
    }

    void Read(uint8_t* destination, std::size_t n)
    {
        // A short count from sgetn means the input ran out part-way; the read fails even though
        // some bytes arrived.
        const auto got = buffer_->sgetn(reinterpret_cast<char*>(destination), static_cast<std::streamsize>(n));
        if (got != static_cast<std::streamsize>(n))
            Fail();
    }

    void Skip(uint64_t n)
    {
        // Unwanted bytes pass through a fixed 4 KiB scratch buffer, so skipping needs no
        // allocation. Example: n 10000 goes in steps of 4096, 4096 and 1808.
        char scratch[4096];
        while (n > 0) {
            const std::size_t step = static_cast<std::size_t>(std::min<uint64_t>(n, sizeof scratch));
            const auto got = buffer_->sgetn(scratch, static_cast<std::streamsize>(step));
            if (got != static_cast<std::streamsize>(step))
                Fail();
            n -= step;
        }
    }

private:
    // Leaves the stream eof and failed, as a failed istream read would, before throwing.
    [[noreturn]] void Fail()
    {
        input_.setstate(std::ios::eofbit | std::ios::failbit);
        throw IOException(kReadFailure);
    }

    std::istream& input_;
    std::streambuf* buffer_;
};

// Rows grow as lines arrive; the first reservation is small so a lying header costs
// nothing until its data really comes.
constexpr std::size_t kInitialReserve = std::size_t{1} << 20;
// Plain lines that are exactly one row long are read in blocks of this many bytes.
constexpr std::size_t kPlainBlock = std::size_t{1} << 20;

// Keeps only the leftmost width % 8 bits of each row's last byte. Example: width 13 gives rowBytes
// 2 and usedBits 5, so the mask 0xF8 clears the three low bits of every second byte. A width that
// is a multiple of 8 has no padding bits to clear.
void ClearPadding(std::vector<uint8_t>& rows, uint32_t width, std::size_t rowBytes)
{
    const unsigned usedBits = width % 8;
    if (usedBits == 0)
        return;
    const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - usedBits));
    for (std::size_t last = rowBytes - 1; last < rows.size(); last += rowBytes)
        rows[last] &= mask;
}

void ReadPlainRows(PageDataSource& source, const CUPSPageHeader& header, std::size_t rowBytes,
                   std::vector<uint8_t>& rows)
{
    // extra is never negative, because IsSupportedPageGeometry requires cupsBytesPerLine >=
    // rowBytes.
    const std::size_t total = rowBytes * header.cupsHeight;
    const uint64_t extra = uint64_t{header.cupsBytesPerLine} - rowBytes;
    // Lines with no surplus bytes form one contiguous block, read 1 MiB at a time; the vector
    // grows only by what is about to be read.
    if (extra == 0) {
        while (rows.size() < total) {
            const std::size_t done = rows.size();
            const std::size_t step = std::min(total - done, kPlainBlock);
            rows.resize(done + step);
            source.Read(rows.data() + done, step);
        }
        return;
    }
    // Otherwise each line keeps its first rowBytes bytes and skips the rest. Example: width 13
    // with cupsBytesPerLine 4 reads 2 bytes and skips 2 per line. A zero width leaves only the
    // skip.
    for (uint32_t y = 0; y < header.cupsHeight; ++y) {
        const std::size_t done = rows.size();
        if (rowBytes > 0) {
            rows.resize(done + rowBytes);
            source.Read(rows.data() + done, rowBytes);
        }
        source.Skip(extra);
    }
}

// Decodes one run-length compressed line into row (rowBytes long, the kept part of a line
// of lineBytes bytes).
void DecodeCompressedLine(PageDataSource& source, uint8_t* row, std::size_t rowBytes, uint64_t lineBytes)
{
    // pos counts bytes of the full line as the stream describes it; only the first rowBytes of
    // them land in row.
    uint64_t pos = 0;
    while (pos < lineBytes) {
        const uint8_t code = source.NextByte();
        // 128 ends the line early: the rest of the kept row becomes 0 (white), and no further code
        // is read for this line.
        if (code == 128) {
            if (pos < rowBytes)
                std::memset(row + pos, 0, rowBytes - static_cast<std::size_t>(pos));
            return;
        }
        if (code < 128) {
            // A repeat run of code + 1 bytes, clipped at the line end. Example: code 3 followed by
            // 0xFF writes four 0xFF bytes.
            const uint64_t count = std::min<uint64_t>(code + 1u, lineBytes - pos);
            const uint8_t value = source.NextByte();
            if (pos < rowBytes)
                std::memset(row + pos, value, static_cast<std::size_t>(std::min<uint64_t>(count, rowBytes - pos)));
            pos += count;
        } else {
            // A literal run of 257 - code bytes (code 254 gives 3). The bytes that fall inside the
            // row are read into it and the rest are read and dropped; only the clipped count is
            // taken from the stream.
            const uint64_t count = std::min<uint64_t>(257u - code, lineBytes - pos);
            const uint64_t kept = pos < rowBytes ? std::min<uint64_t>(count, rowBytes - pos) : 0;
            if (kept > 0)
                source.Read(row + pos, static_cast<std::size_t>(kept));
            source.Skip(count - kept);
            pos += count;
        }
    }
}

void ReadCompressedRows(PageDataSource& source, const CUPSPageHeader& header, std::size_t rowBytes,
                        std::vector<uint8_t>& rows)
{
    // Each pass handles one stored line plus its repeats; y counts output lines, not stored ones.
    const uint32_t height = header.cupsHeight;
    uint32_t y = 0;
    while (y < height) {
        const uint32_t repeat = source.NextByte();
        const std::size_t start = rows.size();
        rows.resize(start + rowBytes);
        DecodeCompressedLine(source, rows.data() + start, rowBytes, header.cupsBytesPerLine);
        // Repeats are clipped at the page end. Example: height 10, y 8 and repeat 5 give copies 1,
        // so y reaches 10 and the loop ends.
        const uint32_t copies = std::min(repeat, height - 1 - y);
        // Grows only after the line's data has arrived, so a stream that ends early fails before a
        // page-sized allocation.
        rows.resize(start + rowBytes * (std::size_t{copies} + 1));
        for (uint32_t i = 1; i <= copies && rowBytes > 0; ++i)
            std::memcpy(rows.data() + start + rowBytes * i, rows.data() + start, rowBytes);
        y += copies + 1;
    }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, CUPSOrientation orientation)
{
    switch (orientation) {
    case CUPSOrientation::Rotate0: return out << "0 deg";
    case CUPSOrientation::Rotate90: return out << "90 deg";
    case CUPSOrientation::Rotate180: return out << "180 deg";
    case CUPSOrientation::Rotate270: return out << "270 deg";
    }
    return out;
}

CUPSRasterFormat::CUPSRasterFormat(std::istream& input)
{
    // Fewer than four bytes is a read failure, not a sync failure.
    char bytes[4];
    if (!input.read(bytes, sizeof bytes))
        throw IOException(kReadFailure);
    const SyncWord* match = nullptr;
    for (const SyncWord& word : kSyncWords) {
        if (std::memcmp(bytes, word.bytes, sizeof bytes) == 0) {
            match = &word;
            break;
        }
    }
    if (!match)
        throw CUPSSyncException("Format not understood");
    byteOrder_ = match->byteOrder;
    version_ = match->version;
    Logger::Debug() << "Format endianness: " << (byteOrder_ == 1 ? "big" : "little") << std::endl;
}

CUPSPageHeader::CUPSPageHeader(const CUPSRasterFormat& format, std::istream& input)
    : byteOrder(format.ByteOrder()), version(format.Version())
{
    // Version 3 shares the version 2 layout and size.
    const bool version2 = version == 2 || version == 3;
    const std::size_t size = version2 ? kCUPSHeaderSizeV2 : kCUPSHeaderSizeV1;
    // Sized for the larger header so one buffer serves both versions; the cursor is bounded by
    // size.
    char bytes[kCUPSHeaderSizeV2];
    if (!input.read(bytes, static_cast<std::streamsize>(size)))
        throw IOException(kReadFailure);

    // Fields are taken strictly in stream order, so moving or dropping any line shifts every later
    // field.
    FieldCursor f(bytes, size, byteOrder);
    MediaClass = f.String();
    MediaColor = f.String();
    MediaType = f.String();
    OutputType = f.String();
    AdvanceDistance = f.Number();
    AdvanceMedia = f.Enumeration<CUPSMediaAction>();
    Collate = f.Boolean();
    CutMedia = f.Enumeration<CUPSMediaAction>();
    Duplex = f.Boolean();
    resolution.x = f.Number();
    resolution.y = f.Number();
    for (uint32_t& v : ImagingBoundingBox)
        v = f.Number();
    InsertSheet = f.Boolean();
    Jog = f.Enumeration<CUPSMediaAction>();
    LeadingEdge = f.Enumeration<CUPSEdge>();
    for (uint32_t& v : Margins)
        v = f.Number();
    ManualFeed = f.Boolean();
    MediaPosition = f.Number();
    MediaWeight = f.Number();
    MirrorPrint = f.Boolean();
    NegativePrint = f.Boolean();
    NumCopies = f.Number();
    orientation = f.Enumeration<CUPSOrientation>();
    OutputFaceUp = f.Boolean();
    pageSize.x = f.Number();
    pageSize.y = f.Number();
    Separations = f.Boolean();
    TraySwitch = f.Boolean();
    Tumble = f.Boolean();
    cupsWidth = f.Number();
    cupsHeight = f.Number();
    cupsMediaType = f.Number();
    cupsBitsPerColor = f.Number();
    cupsBitsPerPixel = f.Number();
    cupsBytesPerLine = f.Number();
    cupsColorOrder = f.Number();
    cupsColorSpace = f.Enumeration<CUPSColorSpace>();
    cupsCompression = f.Number();
    cupsRowCount = f.Number();
    cupsRowFeed = f.Number();
    cupsRowStep = f.Number();
    // A version 1 header ends here, leaving the version 2 members at their defaults and the
    // vectors empty.
    if (!version2)
        return;

    cupsNumColors = f.Number();
    cupsBorderlessScalingFactor = f.Real();
    for (float& v : cupsPageSize)
        v = f.Real();
    for (float& v : cupsImagingBBox)
        v = f.Real();
    cupsInteger.resize(kVersion2Entries);
    for (uint32_t& v : cupsInteger)
        v = f.Number();
    cupsReal.resize(kVersion2Entries);
    for (float& v : cupsReal)
        v = f.Real();
    cupsString.resize(kVersion2Entries);
    for (std::string& v : cupsString)
        v = f.String();
    cupsMarkerType = f.String();
    cupsRenderingIntent = f.String();
    cupsPageSizeName = f.String();
}

uint32_t CUPSRowBytes(const CUPSPageHeader& header)
{
    // Widened to 64 bits so a width near 2^32 cannot overflow: 4294967295 gives 536870912.
    return static_cast<uint32_t>((uint64_t{header.cupsWidth} + 7) / 8);
}

bool IsSupportedPageGeometry(const CUPSPageHeader& header)
{
    if (header.cupsBitsPerColor != 1 || header.cupsBitsPerPixel != 1)
        return false;
    if (header.cupsBytesPerLine < CUPSRowBytes(header))
        return false;
    // A zero-byte line still counts as one byte, so a huge height cannot pass with
    // cupsBytesPerLine 0. Example: height 4294967295 gives 4294967295 bytes, far above 134217728.
    const uint64_t lineBytes = std::max<uint64_t>(header.cupsBytesPerLine, 1);
    return lineBytes * header.cupsHeight <= kMaxCUPSPageBytes;
}

std::vector<uint8_t> ReadCUPSPageRows(const CUPSPageHeader& header, std::istream& input)
{
    // Checked again because the sizes below rely on it: once it passes, rowBytes x cupsHeight is
    // at most kMaxCUPSPageBytes and cannot overflow.
    if (!IsSupportedPageGeometry(header))
        throw InternalInconsistencyException("Page geometry was not checked before reading");
    const std::size_t rowBytes = CUPSRowBytes(header);
    std::vector<uint8_t> rows;
    // Reserves at most 1 MiB up front whatever the header says; later growth follows the data that
    // arrives.
    rows.reserve(std::min(rowBytes * header.cupsHeight, kInitialReserve));
    // An empty page returns before PageDataSource is built, so the input is neither read nor
    // checked.
    if (header.cupsHeight == 0)
        return rows;

    PageDataSource source(input);
    // Only version 2 is run-length compressed; versions 1 and 3 are read plain.
    if (header.version == 2)
        ReadCompressedRows(source, header, rowBytes, rows);
    else
        ReadPlainRows(source, header, rowBytes, rows);
    // Done after reading because both readers copy stream bytes unchanged.
    ClearPadding(rows, header.cupsWidth, rowBytes);
    return rows;
}

}  // namespace Kelpwood
