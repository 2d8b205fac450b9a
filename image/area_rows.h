// Pixmill::AreaRows: the rows of a rectangle of a bitmap, one at a time, as Bitmap::Crop
// would hold them (the area's left column shifted to the most significant bit, the
// padding bits past its width cleared), so that an area can be encoded or copied row by
// row without a cropped copy of the whole area.
//
// A row is read in place when the area starts on a byte boundary and is a whole number
// of bytes wide (the common case of a full-width page); otherwise it is shifted into the
// caller's buffer of BytesPerRow() bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/bitmap.h"
#include "image/geometry.h"

namespace Pixmill {

// The bits of a row's last byte that are pixels, not padding, for a row of `width` pixels.
uint8_t LastBytePixelMask(uint32_t width);

class AreaRows {
public:
    // Every row of the bitmap as it is, padding bits included.
    explicit AreaRows(const Bitmap& bitmap);
    // The rows of the area. REQUIRES: CheckArea(bitmap, area) passed. The bitmap must
    // outlive this object and stay unchanged.
    AreaRows(const Bitmap& bitmap, const Rectangle& area);

    // Throws what Crop throws for the area: BitmapException "Invalid size" (left > right,
    // top > bottom, right 0 or bottom 0) or "Index out of range" (a non-empty area that
    // reaches past the bitmap).
    static void CheckArea(const Bitmap& bitmap, const Rectangle& area);

    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }
    std::size_t BytesPerRow() const { return bytesPerRow_; }

    // Row y of the area (y < Height()): a pointer into the bitmap, or `buffer` (at least
    // BytesPerRow() bytes) filled with the row. Valid until the buffer or bitmap changes.
    const uint8_t* Row(uint32_t y, uint8_t* buffer) const;

private:
    const Bitmap* bitmap_;
    uint32_t left_;
    uint32_t top_;
    uint32_t width_;
    uint32_t height_;
    std::size_t bytesPerRow_;
    bool inPlace_;
};

}  // namespace Pixmill
