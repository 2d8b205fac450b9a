// Pixmill::Bitmap: a 1-bit Image (1 = black, a dot the printer prints) with an origin
// that places it on a larger page.
//
// Pixel (x, y) is bit 0x80 >> (x % 8) of byte y x bytesPerRow + x / 8: the leftmost
// pixel is the most significant bit, bytesPerRow = ceil(width / 8). Bits of a row's last
// byte beyond the width are padding: pixel operations never touch them, whole-byte
// operations (SetRow, AppendRow, AppendXORRow, XORRow, Paste) copy them as they come,
// and GetBoundingBox expects them to be zero.
//
// Every failure throws BitmapException and leaves the bitmap unchanged. Sizes are
// checked as Image's are ("Bitmap size too large"; a pixel vector of another size than
// bytesPerRow x height: "Pixel data does not match the bitmap size").
//
// Encodings (BitmapFormat):
//   Raw    the pixel bytes as they are, rows top to bottom.
//   MORVO  the printer's compressed graphic: a 2-byte big-endian length N, then N bytes
//          of line records, one per row; each holds the bytes that changed against the
//          row above, located by a three-level bit tree (see morvo.cpp). At most
//          kMORVOMaxWidth pixels wide and kMORVOMaxDataSize record bytes.
#pragma once

#include "image/geometry.h"
#include "image/image.h"

#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

namespace Pixmill {

enum class BitmapFormat : uint32_t { Raw = 0, MORVO = 1 };

class Bitmap : public Image {
public:
    static constexpr uint32_t kMORVOMaxWidth = 4096;
    static constexpr std::size_t kMORVOMaxDataSize = 65535;

    Bitmap();
    // All white. Origin (0, 0), 96 x 96 dots per inch (as for the byte-vector forms).
    Bitmap(uint32_t width, uint32_t height);
    explicit Bitmap(const Size& size);
    // Rows as they are, bytesPerRow x height bytes.
    Bitmap(const std::vector<uint8_t>& rows, uint32_t width, uint32_t height);
    Bitmap(std::vector<uint8_t>&& rows, uint32_t width, uint32_t height);

    Bitmap(const Bitmap&) = default;
    Bitmap& operator=(const Bitmap&) = default;
    Bitmap(Bitmap&&) noexcept = default;
    Bitmap& operator=(Bitmap&&) noexcept = default;
    ~Bitmap() override;

    bool IsBitmap() const override;

    // Pixels. GetPixel: x < width and y < height, else "Index out of range".
    // SetPixel checks the same way (no caller passes coordinates outside).
    bool GetPixel(uint32_t x, uint32_t y) const;
    void SetPixel(uint32_t x, uint32_t y, bool value);

    // Rows. GetRow copies; RowSpan gives the row in place (both: "Index out of range").
    std::vector<uint8_t> GetRow(uint32_t row) const;
    std::span<const uint8_t> RowSpan(uint32_t row) const;
    std::span<uint8_t> RowSpan(uint32_t row);
    // Copies the first bytesPerRow bytes over the row ("Index out of range",
    // "Row data not large enough").
    void SetRow(uint32_t row, std::span<const uint8_t> bytes);
    void SetRow(uint32_t row, const std::vector<uint8_t>& bytes);
    // Adds a bottom row of exactly bytesPerRow bytes ("Row data is the wrong length").
    Bitmap& AppendRow(std::span<const uint8_t> bytes);
    Bitmap& AppendRow(const std::vector<uint8_t>& bytes);
    // Adds a bottom row = current bottom row XOR bytes (bytes alone on an empty bitmap).
    Bitmap& AppendXORRow(std::span<const uint8_t> bytes);
    Bitmap& AppendXORRow(const std::vector<uint8_t>& bytes);
    // Row b = row a XOR bytes, a missing byte counting as 0; a may equal b ("Invalid row").
    void XORRow(uint32_t a, uint32_t b, const std::vector<uint8_t>& bytes);
    void CopyRow(uint32_t a, uint32_t b);

    // Blankness. A row counts its padding bits; a column looks at pixels only and is
    // blank on a bitmap of height 0.
    bool IsRowBlank(uint32_t row) const;
    bool IsColumnBlank(uint32_t column) const;

    // The smallest rectangle holding every black pixel; (0, 0, 0, 0) when blank.
    Rectangle GetBoundingBox() const;
    // The pixels inside the rectangle as a new bitmap with origin (left, top) and 96 x 96
    // dots per inch. Left > right, top > bottom, right 0 or bottom 0: "Invalid size";
    // a non-empty area reaching beyond this bitmap: "Index out of range".
    Bitmap Crop(const Rectangle& area) const;
    // Turns the pixels in place by half a turn; padding bits stay where they are.
    void Rotate180();
    // Copies the source's bytes into this bitmap at the source's origin, rounded to the
    // nearest byte column ((x + 4) / 8); what falls outside is dropped.
    void Paste(const Bitmap& source);
    // Pixels black in the mask become white ("Cannot mask image if the mask is a
    // different size" when the byte counts differ).
    void Mask(const Bitmap& mask);
    // All pixel bytes zero; sizes stay.
    void Clear();

    Point& GetOrigin();
    const Point& GetOrigin() const;
    void SetOrigin(const Point& origin);

    // Raw: all pixel bytes in one write. MORVO: the length and the records, written
    // from the stream's current position, which must be seekable ("Bitmap width exceeds
    // supported width for MORVO compression", "Bitmap has no height", "Unable to compress
    // bitmap to under maximum size of 65536 bytes", raised as soon as the records pass
    // that size; the stream keeps the records before it). Other formats: "Unknown bitmap
    // format specified". A failed output stream: "Unable to write bitmap data".
    void Encode(BitmapFormat format, std::ostream& out) const;
    // The same bytes as Crop(area).Encode(format, out), read from this bitmap row by row
    // without the cropped copy (Raw in blocks of at most 64 KiB or one row). The area
    // failures of Crop come first, before anything is written.
    void Encode(BitmapFormat format, std::ostream& out, const Rectangle& area) const;
    // Raw: the bytes as rows of the given size. MORVO: the records alone (without the
    // length); height is not used and the result has one row per record; malformed
    // records: "MORVO data invalid"; width above kMORVOMaxWidth: as for Encode; more than
    // kMORVOMaxDataSize bytes: "MORVO data invalid". Other formats: "Unknown compression
    // format specified".
    static Bitmap Decode(const std::vector<uint8_t>& encoded, uint32_t width, uint32_t height,
                         BitmapFormat format);
    // The top `rows` rows of Decode(records, width, any, MORVO) (all of them when there are
    // fewer): the records below are checked as Decode checks them, with the same failures,
    // but never expanded, so the cost follows `rows` and the data's length rather than the
    // rows the records stand for.
    static Bitmap DecodeMORVOTop(const std::vector<uint8_t>& records, uint32_t width, uint32_t rows);

    // The whole source image resampled to the area's size times scale / 10 (output pixels
    // per ten area units), turned by rotation (Rotation, downsample.h) and dithered for the
    // printer's resolution in dots per inch (dither.h; 0 means 300, 4294967295 the pattern
    // dither). Sources: 8-bit grey, RGB or RGBA, or 1-bit with one sample. The result has the
    // source's resolution and its origin at the area's top-left corner; its padding bits
    // are 0. pureCount, when not null, receives the number of output pixels whose grey level
    // needed no dithering (all of them for a 1-bit source), at most INT_MAX.
    // Failures, checked in this order before anything is built (pureCount untouched):
    //   "Cannot downsample images that do not have 1, 3 or 4 channels"
    //   "Cannot downsample images that do not have 8 bits per sample or 1-bit monochrome"
    //   "Invalid size" (right < left or bottom < top), "Invalid scale" (negative or not finite)
    //   "Bitmap size too large" (the output does not fit)
    //   "Source data does not match size" (data size other than height x bytes per row, or
    //   rows shorter than the width needs), "Cannot downsample an empty image"
    //   "Unknown rotation"
    static Bitmap Downsample(const Image& source, const Rectangle& area, double scale, int rotation,
                             uint32_t resolution, int* pureCount = nullptr);

protected:
    Point origin;

private:
    Bitmap(uint32_t width, uint32_t height, const PixelLayout& layout);
};

}  // namespace Pixmill
