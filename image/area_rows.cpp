#include "image/area_rows.h"

namespace Pixmill {

uint8_t LastBytePixelMask(uint32_t width)
{
    const uint32_t used = width % 8;
    return used == 0 ? 0xFF : static_cast<uint8_t>(0xFF00u >> used);
}

AreaRows::AreaRows(const Bitmap& bitmap)
    : bitmap_(&bitmap),
      left_(0),
      top_(0),
      width_(bitmap.GetWidth()),
      height_(bitmap.GetHeight()),
      bytesPerRow_(bitmap.GetBytesPerRow()),
      inPlace_(true)
{
}

AreaRows::AreaRows(const Bitmap& bitmap, const Rectangle& area)
    : bitmap_(&bitmap),
      left_(area.topLeft.x),
      top_(area.topLeft.y),
      width_(area.GetWidth()),
      height_(area.GetHeight()),
      bytesPerRow_((std::size_t{width_} + 7) / 8),
      inPlace_(left_ % 8 == 0 && width_ % 8 == 0)
{
}

void AreaRows::CheckArea(const Bitmap& bitmap, const Rectangle& area)
{
    const uint32_t left = area.topLeft.x;
    const uint32_t top = area.topLeft.y;
    const uint32_t right = area.bottomRight.x;
    const uint32_t bottom = area.bottomRight.y;
    if (left > right || top > bottom || right == 0 || bottom == 0) {
        throw BitmapException("Invalid size");
    }
    // An area without pixels reads nothing, so only a non-empty one can reach outside.
    const bool empty = right == left || bottom == top;
    if (!empty && (right > bitmap.GetWidth() || bottom > bitmap.GetHeight())) {
        throw BitmapException("Index out of range");
    }
}

const uint8_t* AreaRows::Row(uint32_t y, uint8_t* buffer) const
{
    if (bytesPerRow_ == 0) {
        return buffer;  // an empty area may lie outside the bitmap: read nothing
    }
    const std::size_t sourceBytes = bitmap_->GetBytesPerRow();
    const uint8_t* source = bitmap_->GetData().data() + (std::size_t{top_} + y) * sourceBytes;
    const std::size_t firstByte = left_ / 8;
    if (inPlace_) {
        return source + firstByte;
    }
    // Each byte takes 8 source pixels starting at bit left + 8k; the source bits past the
    // area's right edge land in the padding, which is cleared.
    const unsigned shift = left_ % 8;
    for (std::size_t k = 0; k < bytesPerRow_; ++k) {
        const std::size_t s = firstByte + k;
        unsigned value = static_cast<unsigned>(source[s]) << shift;
        if (shift != 0 && s + 1 < sourceBytes) {
            value |= source[s + 1] >> (8 - shift);
        }
        buffer[k] = static_cast<uint8_t>(value);
    }
    buffer[bytesPerRow_ - 1] &= LastBytePixelMask(width_);
    return buffer;
}

}  // namespace Pixmill
