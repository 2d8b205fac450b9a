/*
 * Stores a one-bit-per-pixel image as rows of bytesPerRow bytes, with the leftmost pixel of each
 * byte in its most significant bit and any bits past the width left as row padding. Every
 * constructor gets its layout from ComputePixelLayout and refuses sizes it cannot hold. Row and
 * pixel accessors check their indices and throw BitmapException. Crop reads the area through
 * AreaRows, Rotate180 reverses row bits in scratch buffers, and GetBoundingBox, Rotate180 and
 * StoreRowPixels keep padding bits apart from pixel bits with LastBytePixelMask.
 */
#include "image/bitmap.h"

#include "image/area_rows.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace Pixmill {

namespace {

// One sample of one bit per pixel; an empty result from ComputePixelLayout means the size cannot
// be held.
PixelLayout BitmapLayout(uint32_t width, uint32_t height)
{
    const auto layout = ComputePixelLayout(1, 1, width, height);
    if (!layout) {
        throw BitmapException("Bitmap size too large");
    }
    return *layout;
}

// Pixel data must be exactly the layout's size, so rows can be neither short nor over-long for the
// given width and height.
PixelLayout BitmapLayout(uint32_t width, uint32_t height, std::size_t dataSize)
{
    const PixelLayout layout = BitmapLayout(width, height);
    if (dataSize != layout.dataSize) {
        throw BitmapException("Pixel data does not match the bitmap size");
    }
    return layout;
}

// Leftmost pixel in the top bit: x 0 gives 0x80, x 10 gives 0x20.
constexpr uint8_t PixelBit(uint32_t x) { return static_cast<uint8_t>(0x80u >> (x % 8)); }

// table[v] is v with its eight bits mirrored, e.g. 0x06 (bits 1 and 2) becomes 0x60.
constexpr std::array<uint8_t, 256> MakeBitReversal()
{
    std::array<uint8_t, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned r = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((v & (1u << bit)) != 0) {
                r |= 0x80u >> bit;
            }
        }
        table[v] = static_cast<uint8_t>(r);
    }
    return table;
}
constexpr std::array<uint8_t, 256> kBitReversal = MakeBitReversal();

// out's first `width` bits become in's first `width` bits in reverse order; out's
// padding bits are left zero. Only looks at in[0, count) and writes out[0, count).
void ReverseRowBits(const uint8_t* in, uint8_t* out, std::size_t count, uint32_t width)
{
    // Reversing all count x 8 bits puts the padding in front; shifting the string left
    // by the padding width moves the pixels back to the row's start.
    const unsigned shift = static_cast<unsigned>(count * 8 - width);
    // Example, width 10, count 2, shift 6: out[0] is the mirrored in[1], six padding bits then p9
    // p8, and out[1] is p7..p0; the shift pass then gives p9..p2 and p1 p0 followed by six zeros.
    // Padding bits of in, even if set, are shifted out at the top.
    for (std::size_t k = 0; k < count; ++k) {
        out[k] = kBitReversal[in[count - 1 - k]];
    }
    if (shift == 0) {
        return;
    }
    for (std::size_t k = 0; k < count; ++k) {
        // Past the last byte zeros come in, which is what leaves out's padding clear.
        const unsigned next = k + 1 < count ? out[k + 1] : 0;
        out[k] = static_cast<uint8_t>((out[k] << shift) | (next >> (8 - shift)));
    }
}

// Copies a row's pixels over dst, keeping dst's own padding bits.
void StoreRowPixels(const uint8_t* pixels, uint8_t* dst, std::size_t count, uint8_t lastMask)
{
    // Without this, count - 1 would wrap for an empty row.
    if (count == 0) {
        return;
    }
    std::memcpy(dst, pixels, count - 1);
    // Pixel bits come from pixels, padding bits stay as dst had them.
    dst[count - 1] = static_cast<uint8_t>((pixels[count - 1] & lastMask) | (dst[count - 1] & ~lastMask));
}

}  // namespace

Bitmap::Bitmap() : Image(1, 1, 0, 0) {}

Bitmap::Bitmap(uint32_t width_, uint32_t height_) : Bitmap(width_, height_, BitmapLayout(width_, height_)) {}

Bitmap::Bitmap(const Size& size) : Bitmap(size.width, size.height) {}

Bitmap::Bitmap(const std::vector<uint8_t>& rows, uint32_t width_, uint32_t height_)
    : Image(1, 1, width_, height_, BitmapLayout(width_, height_, rows.size()), std::vector<uint8_t>(rows))
{
}

Bitmap::Bitmap(std::vector<uint8_t>&& rows, uint32_t width_, uint32_t height_)
    : Image(1, 1, width_, height_, BitmapLayout(width_, height_, rows.size()), std::move(rows))
{
}

// Every pixel and padding bit starts clear.
Bitmap::Bitmap(uint32_t width_, uint32_t height_, const PixelLayout& layout)
    : Image(1, 1, width_, height_, layout, std::vector<uint8_t>(layout.dataSize, 0))
{
}

Bitmap::~Bitmap() = default;

bool Bitmap::IsBitmap() const { return true; }

bool Bitmap::GetPixel(uint32_t x, uint32_t y) const
{
    if (x >= width || y >= height) {
        throw BitmapException("Index out of range");
    }
    // The offset is computed in size_t so that y times bytesPerRow cannot wrap 32 bits.
    return (data[std::size_t{y} * bytesPerRow + x / 8] & PixelBit(x)) != 0;
}

void Bitmap::SetPixel(uint32_t x, uint32_t y, bool value)
{
    if (x >= width || y >= height) {
        throw BitmapException("Index out of range");
    }
    uint8_t& byte = data[std::size_t{y} * bytesPerRow + x / 8];
    byte = value ? static_cast<uint8_t>(byte | PixelBit(x)) : static_cast<uint8_t>(byte & ~PixelBit(x));
}

std::vector<uint8_t> Bitmap::GetRow(uint32_t row) const
{
    const auto bytes = RowSpan(row);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::span<const uint8_t> Bitmap::RowSpan(uint32_t row) const
{
    if (row >= height) {
        throw BitmapException("Index out of range");
    }
    return {data.data() + std::size_t{row} * bytesPerRow, bytesPerRow};
}

std::span<uint8_t> Bitmap::RowSpan(uint32_t row)
{
    if (row >= height) {
        throw BitmapException("Index out of range");
    }
    return {data.data() + std::size_t{row} * bytesPerRow, bytesPerRow};
}

// Only the first bytesPerRow bytes are used; extra bytes are ignored, too few are refused.
void Bitmap::SetRow(uint32_t row, std::span<const uint8_t> bytes)
{
    const auto target = RowSpan(row);
    if (bytes.size() < target.size()) {
        throw BitmapException("Row data not large enough");
    }
    std::copy_n(bytes.begin(), target.size(), target.begin());
}

void Bitmap::SetRow(uint32_t row, const std::vector<uint8_t>& bytes)
{
    SetRow(row, std::span<const uint8_t>(bytes));
}

Bitmap& Bitmap::AppendRow(std::span<const uint8_t> bytes)
{
    if (bytes.size() != bytesPerRow) {
        throw BitmapException("Row data is the wrong length");
    }
    // Checked by subtraction so the size test itself cannot overflow; the height check stops
    // ++height from wrapping.
    if (height == UINT32_MAX || data.size() > kMaxDataSize - bytesPerRow) {
        throw BitmapException("Bitmap size too large");
    }
    data.insert(data.end(), bytes.begin(), bytes.end());
    ++height;
    return *this;
}

Bitmap& Bitmap::AppendRow(const std::vector<uint8_t>& bytes)
{
    return AppendRow(std::span<const uint8_t>(bytes));
}

// The stored row is the given bytes XOR the row already stored above it, so a run of delta rows
// rebuilds the image; the first row is stored as given.
Bitmap& Bitmap::AppendXORRow(std::span<const uint8_t> bytes)
{
    AppendRow(bytes);
    if (height > 1) {
        uint8_t* row = data.data() + std::size_t{height - 1} * bytesPerRow;
        const uint8_t* above = row - bytesPerRow;
        for (std::size_t i = 0; i < bytesPerRow; ++i) {
            row[i] ^= above[i];
        }
    }
    return *this;
}

Bitmap& Bitmap::AppendXORRow(const std::vector<uint8_t>& bytes)
{
    return AppendXORRow(std::span<const uint8_t>(bytes));
}

// Row b becomes row a XOR bytes over the first min(size, bytesPerRow) bytes and a plain copy of
// row a after that, so CopyRow's empty vector gives an exact copy. With a equal to b the rest is
// already in place, so the copy is skipped.
void Bitmap::XORRow(uint32_t a, uint32_t b, const std::vector<uint8_t>& bytes)
{
    if (a >= height || b >= height) {
        throw BitmapException("Invalid row");
    }
    const uint8_t* source = data.data() + std::size_t{a} * bytesPerRow;
    uint8_t* target = data.data() + std::size_t{b} * bytesPerRow;
    const std::size_t mixed = std::min<std::size_t>(bytes.size(), bytesPerRow);
    for (std::size_t i = 0; i < mixed; ++i) {
        target[i] = source[i] ^ bytes[i];
    }
    if (source != target) {
        std::copy(source + mixed, source + bytesPerRow, target + mixed);
    }
}

void Bitmap::CopyRow(uint32_t a, uint32_t b) { XORRow(a, b, {}); }

bool Bitmap::IsRowBlank(uint32_t row) const
{
    const auto bytes = RowSpan(row);
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

bool Bitmap::IsColumnBlank(uint32_t column) const
{
    // A zero-height bitmap reports every column blank, even one past its width, before the range
    // check.
    if (height == 0) {
        return true;
    }
    if (column >= width) {
        throw BitmapException("Index out of range");
    }
    const uint8_t bit = PixelBit(column);
    const uint8_t* byte = data.data() + column / 8;
    for (uint32_t y = 0; y < height; ++y, byte += bytesPerRow) {
        if ((*byte & bit) != 0) {
            return false;
        }
    }
    return true;
}

// Bounds are half-open: right and bottom are one past the last set pixel. Rows count padding bits
// as ink; columns do not.
Rectangle Bitmap::GetBoundingBox() const
{
    uint32_t top = 0;
    while (top < height && IsRowBlank(top)) {
        ++top;
    }
    if (top == height) {
        return Rectangle(0, 0, 0, 0);
    }
    uint32_t bottom = height;
    // Ends because row top is known not to be blank.
    while (IsRowBlank(bottom - 1)) {
        --bottom;
    }
    // A column is blank when no row has its bit set: OR the printed rows together once
    // and search that, instead of walking every column from the top.
    std::vector<uint8_t> any(bytesPerRow, 0);
    for (uint32_t y = top; y < bottom; ++y) {
        const uint8_t* row = data.data() + std::size_t{y} * bytesPerRow;
        for (std::size_t i = 0; i < bytesPerRow; ++i) {
            any[i] |= row[i];
        }
    }
    // Padding bits would otherwise widen the box past the bitmap's width.
    any.back() &= LastBytePixelMask(width);
    const auto first = std::find_if(any.begin(), any.end(), [](uint8_t b) { return b != 0; });
    if (first == any.end()) {
        // Only padding bits were set: rows count them, columns do not.
        return Rectangle(0, top, 0, bottom);
    }
    const auto last = std::find_if(any.rbegin(), any.rend(), [](uint8_t b) { return b != 0; });
    const uint32_t firstByte = static_cast<uint32_t>(first - any.begin());
    const uint32_t lastByte = static_cast<uint32_t>(any.rend() - last - 1);
    // Example, width 16, any {0x00, 0x30}: firstByte 1 and countl_zero 2 give left 10; countr_zero
    // 4 gives right 8 + 8 - 4 = 12, so columns 10 and 11.
    const uint32_t left = firstByte * 8 + static_cast<uint32_t>(std::countl_zero(*first));
    const uint32_t right = lastByte * 8 + 8 - static_cast<uint32_t>(std::countr_zero(*last));
    return Rectangle(left, top, right, bottom);
}

// Each row is written straight into the result; the memcpy is only needed when AreaRows handed
// back a pointer into this bitmap instead. The result's origin is the area's top-left corner.
Bitmap Bitmap::Crop(const Rectangle& area) const
{
    AreaRows::CheckArea(*this, area);
    const AreaRows rows(*this, area);
    Bitmap result(rows.Width(), rows.Height());
    result.origin = area.topLeft;
    for (uint32_t y = 0; y < rows.Height(); ++y) {
        uint8_t* target = result.data.data() + std::size_t{y} * result.bytesPerRow;
        const uint8_t* row = rows.Row(y, target);
        if (row != target) {
            std::memcpy(target, row, result.bytesPerRow);
        }
    }
    return result;
}

// Rows i and height-1-i are both reversed into scratch before either is stored, since storing one
// first would overwrite the other's source. Each row position keeps its own padding bits.
void Bitmap::Rotate180()
{
    if (width == 0 || height == 0) {
        return;
    }
    const std::size_t count = bytesPerRow;
    const uint8_t lastMask = LastBytePixelMask(width);
    std::vector<uint8_t> upper(count);
    std::vector<uint8_t> lower(count);
    for (uint32_t i = 0; i < height / 2; ++i) {
        uint8_t* rowI = data.data() + std::size_t{i} * count;
        uint8_t* rowJ = data.data() + std::size_t{height - 1 - i} * count;
        ReverseRowBits(rowI, upper.data(), count, width);
        ReverseRowBits(rowJ, lower.data(), count, width);
        StoreRowPixels(upper.data(), rowJ, count, lastMask);
        StoreRowPixels(lower.data(), rowI, count, lastMask);
    }
    // An odd height leaves a middle row that only needs reversing in place.
    if (height % 2 == 1) {
        uint8_t* middle = data.data() + std::size_t{height / 2} * count;
        ReverseRowBits(middle, upper.data(), count, width);
        StoreRowPixels(upper.data(), middle, count, lastMask);
    }
}

// Copies whole bytes only, with no bit shifting: origin.x is rounded to the nearest byte, so x 3
// lands at byte 0 and x 4 at byte 1. The copy is clipped at the right edge and the bottom row, and
// source bytes replace target bytes entirely, padding included.
void Bitmap::Paste(const Bitmap& source)
{
    // 64-bit positions: an origin near the 32-bit limit drops the bitmap, never wraps.
    const uint64_t column = (uint64_t{source.origin.x} + 4) / 8;
    if (column >= bytesPerRow) {
        return;
    }
    const std::size_t count = static_cast<std::size_t>(std::min<uint64_t>(source.bytesPerRow, bytesPerRow - column));
    if (count == 0) {
        return;
    }
    for (uint64_t i = 0; i < source.height && uint64_t{source.origin.y} + i < height; ++i) {
        const uint64_t targetRow = uint64_t{source.origin.y} + i;
        std::memmove(data.data() + targetRow * bytesPerRow + column,
                     source.data.data() + i * source.bytesPerRow, count);
    }
}

// Clears every bit that is set in mask. Only the byte counts are compared, so a mask of another
// shape but the same data size is accepted.
void Bitmap::Mask(const Bitmap& mask)
{
    if (mask.data.size() != data.size()) {
        throw BitmapException("Cannot mask image if the mask is a different size");
    }
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] &= static_cast<uint8_t>(~mask.data[i]);
    }
}

void Bitmap::Clear() { std::fill(data.begin(), data.end(), 0); }

Point& Bitmap::GetOrigin() { return origin; }
const Point& Bitmap::GetOrigin() const { return origin; }
void Bitmap::SetOrigin(const Point& origin_) { origin = origin_; }

}  // namespace Pixmill
