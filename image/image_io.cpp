#include "image/image_io.h"

#include "common/byte_order.h"
#include "common/vector_stream.h"
#include "compression/jpeg.h"
#include "compression/lzw.h"
#include "compression/predictor.h"
#include "compression/rolling_output_buffer.h"
#include "image/tiff_deflate_strip.h"
#include "image/tiff_input.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Pixmill {

namespace {

constexpr const char* kNotStoredCorrectly = "Data in this TIFF file is not stored correctly";
// No codec here expands its data more than this: Deflate at most 1032 times, LZW about 1340
// times (a stream of ever longer strings), baseline JPEG 2048 times (two bits for a block of
// 64 grey pixels). A strip's decoded size is capped at this many times its stored size as
// well as at its expected size, so what a file decodes to, and what a JPEG header makes
// libjpeg allocate, stays bounded by the file's own length.
constexpr uint64_t kMaxExpansion = 4096;

enum Compression : uint32_t { kNone = 1, kLZW = 5, kJPEG = 7, kDeflate = 8 };

// The image's pixel bytes, refused past kMaxPictureBytes: every way of decoding the strips
// checks this before it allocates anything. The row fits in 32 bits (GetBytesPerRow), so
// the product fits in 64.
uint64_t CheckedPixelBytes(const TIFFFileInfo& info)
{
    const uint64_t bytes = uint64_t{info.GetBytesPerRow()} * info.height;
    if (bytes > kMaxPictureBytes) {
        throw ImageException(PictureTooLarge("The TIFF image", "read", bytes));
    }
    return bytes;
}

// Reads and decodes the strips of one file for one call, keeping count of the stored bytes
// taken so far.
class StripReader {
public:
    StripReader(std::istream& stream, const TIFFFileInfo& info) : input_(stream), info_(info) {}

    // Strips that hold the image's rows; "not stored correctly" when the file has fewer.
    uint32_t StripsNeeded() const
    {
        CheckedPixelBytes(info_);
        if (info_.rowsPerStrip == 0) {
            throw ImageException("Invalid number of rows per strip");
        }
        const uint64_t needed = (uint64_t{info_.height} + info_.rowsPerStrip - 1) / info_.rowsPerStrip;
        if (needed > info_.stripOffsets.size() || info_.stripOffsets.size() != info_.stripByteCounts.size()) {
            throw ImageException(kNotStoredCorrectly);
        }
        return static_cast<uint32_t>(needed);
    }

    // Appends strip i's stored bytes to `out`.
    void ReadStored(uint32_t strip, std::vector<uint8_t>& out)
    {
        if (strip >= info_.stripOffsets.size() || strip >= info_.stripByteCounts.size()) {
            throw ImageException("Invalid strip number");
        }
        const uint32_t count = info_.stripByteCounts[strip];
        if (!input_.Contains(info_.stripOffsets[strip], count)) {
            throw ImageException("Unable to read required number of bytes");
        }
        stored_ += count;
        if (stored_ > input_.Length()) {
            throw ImageException("Strip data exceeds the size of the TIFF file");
        }
        input_.Append(info_.stripOffsets[strip], count, out, "Unable to read required number of bytes");
    }

    // Appends strip i's decoded rows to `out`: exactly its expected bytes, or a throw.
    void Decode(uint32_t strip, std::vector<uint8_t>& out);

    // Room for `bytes` more decoded bytes in `out` (REQUIRES: bytes <= kMaxPictureBytes),
    // but never more than the file could decode to. The decoders may write a few bytes past
    // what they decode while they work; room for those too keeps the last strip from moving
    // the vector, which would hold the pixels twice for a moment.
    void Reserve(std::vector<uint8_t>& out, uint64_t bytes) const
    {
        const uint64_t bound = std::min(bytes, input_.Length() * kMaxExpansion);
        out.reserve(out.size() + static_cast<std::size_t>(bound) + Pressling::RollingOutputBuffer::kOverrun);
    }

private:
    uint64_t ExpectedBytes(uint32_t strip, uint32_t rowBytes) const
    {
        const uint64_t first = uint64_t{strip} * info_.rowsPerStrip;
        const uint64_t rows = first >= info_.height ? 0 : std::min<uint64_t>(info_.rowsPerStrip, info_.height - first);
        return rows * rowBytes;
    }

    TIFFInput input_;
    const TIFFFileInfo& info_;
    uint64_t stored_ = 0;
};

void SwapSamples16(uint8_t* bytes, std::size_t count)
{
    for (std::size_t i = 0; i + 1 < count; i += 2) {
        std::swap(bytes[i], bytes[i + 1]);
    }
}

void StripReader::Decode(uint32_t strip, std::vector<uint8_t>& out)
{
    const uint32_t rowBytes = info_.GetBytesPerRow();
    CheckedPixelBytes(info_);
    const uint64_t expected = ExpectedBytes(strip, rowBytes);
    std::vector<uint8_t> stored;
    ReadStored(strip, stored);
    const uint64_t limit = std::min(expected, uint64_t{stored.size()} * kMaxExpansion);

    const std::size_t start = out.size();
    // The decoders write straight into `out`; the predictor then works there in place.
    const auto decodeThenPredict = [&](auto&& decode) {
        if (info_.predictor != 1 && info_.predictor != 2) {
            throw ImageException("Unknown prediction method used in TIFF");
        }
        decode();
        if (info_.predictor == 2) {
            const Pressling::TIFFPrediction predictor(info_.samplesPerPixel, info_.bitsPerSample[0], info_.width);
            predictor.DecompressInPlace(out.data() + start, out.size() - start);
        }
    };
    switch (info_.compression) {
    case kNone:
        if (stored.size() != expected) {
            throw ImageException(kNotStoredCorrectly);
        }
        out.insert(out.end(), stored.begin(), stored.end());
        break;
    case kLZW:
        decodeThenPredict([&] {
            Kelpwood::BasicInputVectorStreamBuffer<> buffer(stored);
            std::istream input(&buffer);
            Pressling::LZWCompression(1, limit).DecompressInto(input, out);
        });
        break;
    case kDeflate:
        decodeThenPredict([&] { DecodeDeflateStrip(stored, limit, out); });
        break;
    case kJPEG: {
        Kelpwood::BasicInputVectorStreamBuffer<> buffer(stored);
        std::istream jpeg(&buffer);
        Pressling::JPEGCompression(limit).DecompressRows(jpeg, [&out, rowBytes](const uint8_t* row, uint32_t length) {
            if (length != rowBytes) {
                throw ImageException(kNotStoredCorrectly);
            }
            out.insert(out.end(), row, row + length);
        });
        break;
    }
    default:
        throw ImageException("Unknown TIFF compression method used");
    }
    if (out.size() - start != expected) {
        throw ImageException(kNotStoredCorrectly);
    }
    if (info_.bitsPerSample[0] == 16 && info_.bigEndian != Kelpwood::IsBigEndian()) {
        SwapSamples16(out.data() + start, out.size() - start);
    }
}

TIFFFileInfo ReadInfo(std::istream& stream, TIFFFileInfo* copy)
{
    TIFFFileInfo info(stream);
    if (copy != nullptr) {
        *copy = info;
    }
    return info;
}

uint32_t WholeDotsPerInch(double resolution)
{
    if (!std::isfinite(resolution) || resolution < 1 || resolution >= 4294967296.0) {
        return 96;
    }
    return static_cast<uint32_t>(resolution);
}

}  // namespace

namespace ImageIO {

Image ReadFromTIFFFormat(std::istream& stream, TIFFFileInfo* copy)
{
    const TIFFFileInfo info = ReadInfo(stream, copy);
    CheckedPixelBytes(info);  // a supported depth, and no larger than the limit
    Image image(info.bitsPerSample[0], info.samplesPerPixel, info.width, info.height,
                ReadStripDataFromTIFFFormat(stream, info, true));
    image.SetResolution(WholeDotsPerInch(info.xResolution), WholeDotsPerInch(info.yResolution));
    return image;
}

std::vector<uint8_t> ReadStripDataFromTIFFFormat(std::istream& stream, const TIFFFileInfo& info, bool decode)
{
    StripReader reader(stream, info);
    std::vector<uint8_t> data;
    if (!decode) {
        for (uint32_t strip = 0; strip < info.stripOffsets.size(); ++strip) {
            reader.ReadStored(strip, data);
        }
        return data;
    }
    const uint64_t pixelBytes = CheckedPixelBytes(info);  // before anything is read
    const uint32_t strips = reader.StripsNeeded();
    reader.Reserve(data, pixelBytes);
    for (uint32_t strip = 0; strip < strips; ++strip) {
        reader.Decode(strip, data);
    }
    return data;
}

std::vector<uint8_t> ReadStripDataFromTIFFFormat(std::istream& stream, bool decode, TIFFFileInfo* copy)
{
    const TIFFFileInfo info = ReadInfo(stream, copy);
    return ReadStripDataFromTIFFFormat(stream, info, decode);
}

void ReadRowsFromTIFFFormat(std::istream& stream, const TIFFRowHandler& handler, TIFFFileInfo* copy)
{
    const TIFFFileInfo info = ReadInfo(stream, copy);
    const uint32_t rowBytes = info.GetBytesPerRow();
    StripReader reader(stream, info);
    const uint32_t strips = reader.StripsNeeded();
    std::vector<uint8_t> rows;
    for (uint32_t strip = 0; strip < strips; ++strip) {
        rows.clear();
        reader.Decode(strip, rows);
        SplitRows(rows, rowBytes, handler);
    }
}

void DecodeStrip(std::istream& stream, const TIFFFileInfo& info, uint32_t strip, const TIFFRowHandler& handler)
{
    const uint32_t rowBytes = info.GetBytesPerRow();
    std::vector<uint8_t> rows;
    StripReader(stream, info).Decode(strip, rows);
    SplitRows(rows, rowBytes, handler);
}

std::vector<uint8_t> ReadStripBytes(std::istream& stream, const TIFFFileInfo& info, uint32_t strip)
{
    std::vector<uint8_t> bytes;
    StripReader(stream, info).ReadStored(strip, bytes);
    return bytes;
}

void SplitRows(const std::vector<uint8_t>& bytes, uint32_t rowSize, const TIFFRowHandler& handler)
{
    if (rowSize == 0 || bytes.size() % rowSize != 0) {
        throw ImageException(kNotStoredCorrectly);
    }
    for (std::size_t at = 0; at < bytes.size(); at += rowSize) {
        handler(bytes.data() + at, rowSize);
    }
}

}  // namespace ImageIO

}  // namespace Pixmill
