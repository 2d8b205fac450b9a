/*
 * Builds Image objects whose pixel vector always has exactly the size worked out from the sample
 * layout, and turns sizes into byte counts without overflow. Each public sizing constructor first
 * runs CheckedLayout, which throws ImageException when ComputePixelLayout refuses the sizes or
 * when given bytes differ from the computed size. It then delegates to the protected constructor,
 * which only stores the members. Moves zero the source's sizes and empty its vector, so the source
 * stays consistent. Read goes through ImageIO, and Write goes through WriteToTIFFFormat.
 */
#include "image/image.h"

#include "image/image_io.h"

#include <istream>
#include <ostream>
#include <utility>

namespace Pixmill {

std::optional<PixelLayout> ComputePixelLayout(uint32_t bitsPerSample, uint32_t samplesPerPixel,
                                              uint32_t width, uint32_t height)
{
    // Bits per pixel fit in 64 bits; bits per row need a check before the last factor.
    const uint64_t bitsPerPixel = uint64_t{bitsPerSample} * samplesPerPixel;
    // Guards the bitsPerPixel x width product against wrapping. A zero bitsPerPixel skips the
    // division and gives rows of 0 bytes.
    if (bitsPerPixel != 0 && width > UINT64_MAX / bitsPerPixel) {
        return std::nullopt;
    }
    const uint64_t bitsPerRow = bitsPerPixel * width;
    // Rounds bits up to whole bytes. For example, 1 bit x 1 sample x width 10 is 10 bits, which
    // becomes 2 bytes; 8 bits x 3 samples x width 3 is 72 bits, which becomes 9 bytes.
    const uint64_t rowBytes = bitsPerRow / 8 + (bitsPerRow % 8 != 0 ? 1 : 0);
    if (rowBytes > UINT32_MAX) {
        return std::nullopt;
    }
    const uint64_t total = rowBytes * height;  // both below 2^32: no wrap
    // Caps the total at kMaxDataSize, which is at most 4 GiB - 1 and never more than a vector can
    // address, so the size_t cast below keeps the value.
    if (total > kMaxDataSize) {
        return std::nullopt;
    }
    return PixelLayout{static_cast<uint32_t>(rowBytes), static_cast<std::size_t>(total)};
}

std::string PictureTooLarge(const std::string& what, const std::string& action, uint64_t bytes)
{
    return what + " is too large to " + action + " (" + std::to_string(bytes) + " bytes, at most " +
           std::to_string(kMaxPictureBytes) + ")";
}

namespace {

PixelLayout CheckedLayout(uint32_t bitsPerSample, uint32_t samplesPerPixel, uint32_t width,
                          uint32_t height)
{
    const auto layout = ComputePixelLayout(bitsPerSample, samplesPerPixel, width, height);
    if (!layout) {
        throw ImageException("Image size too large");
    }
    return *layout;
}

// Given bytes must match exactly: no padding, no truncation.
PixelLayout CheckedLayout(uint32_t bitsPerSample, uint32_t samplesPerPixel, uint32_t width,
                          uint32_t height, std::size_t dataSize)
{
    const PixelLayout layout = CheckedLayout(bitsPerSample, samplesPerPixel, width, height);
    if (dataSize != layout.dataSize) {
        throw ImageException("Pixel data does not match the image size");
    }
    return layout;
}

}  // namespace

Image::Image() = default;

Image::Image(uint32_t bitsPerSample_, uint32_t samplesPerPixel_, uint32_t width_, uint32_t height_)
{
    // The layout is checked before the zero-filled vector is allocated, so refused sizes throw
    // without allocating. The finished temporary is then move-assigned into this object.
    const PixelLayout layout = CheckedLayout(bitsPerSample_, samplesPerPixel_, width_, height_);
    *this = Image(bitsPerSample_, samplesPerPixel_, width_, height_, layout,
                  std::vector<uint8_t>(layout.dataSize, 0));
}

Image::Image(uint32_t bitsPerSample_, uint32_t samplesPerPixel_, uint32_t width_, uint32_t height_,
             const std::vector<uint8_t>& data_)
    : Image(bitsPerSample_, samplesPerPixel_, width_, height_,
            CheckedLayout(bitsPerSample_, samplesPerPixel_, width_, height_, data_.size()),
            std::vector<uint8_t>(data_))
{
}

Image::Image(uint32_t bitsPerSample_, uint32_t samplesPerPixel_, uint32_t width_, uint32_t height_,
             std::vector<uint8_t>&& data_)
    : Image(bitsPerSample_, samplesPerPixel_, width_, height_,
            CheckedLayout(bitsPerSample_, samplesPerPixel_, width_, height_, data_.size()),
            std::move(data_))
{
}

Image::Image(uint32_t bitsPerSample_, uint32_t samplesPerPixel_, uint32_t width_, uint32_t height_,
             const PixelLayout& layout, std::vector<uint8_t>&& data_)
    : bitsPerSample(bitsPerSample_),
      samplesPerPixel(samplesPerPixel_),
      width(width_),
      height(height_),
      data(std::move(data_)),
      bytesPerRow(layout.bytesPerRow)
{
}

// Only width, height and bytesPerRow are reset in the source. Its bits, samples and resolutions
// stay, but it reports IsValid false.
Image::Image(Image&& other) noexcept
    : bitsPerSample(other.bitsPerSample),
      samplesPerPixel(other.samplesPerPixel),
      width(std::exchange(other.width, 0)),
      height(std::exchange(other.height, 0)),
      xResolution(other.xResolution),
      yResolution(other.yResolution),
      data(std::move(other.data)),
      bytesPerRow(std::exchange(other.bytesPerRow, 0))
{
    // A moved-from vector is only "valid but unspecified"; make it empty to match its sizes.
    other.data.clear();
}

Image& Image::operator=(Image&& other) noexcept
{
    // Without the self check, moving data into itself and then clearing other.data would erase
    // this image's pixels.
    if (this != &other) {
        bitsPerSample = other.bitsPerSample;
        samplesPerPixel = other.samplesPerPixel;
        width = std::exchange(other.width, 0);
        height = std::exchange(other.height, 0);
        xResolution = other.xResolution;
        yResolution = other.yResolution;
        data = std::move(other.data);
        other.data.clear();
        bytesPerRow = std::exchange(other.bytesPerRow, 0);
    }
    return *this;
}

Image::~Image() = default;

bool Image::IsBitmap() const { return false; }
uint32_t Image::GetBitsPerSample() const { return bitsPerSample; }
uint32_t Image::GetBytesPerRow() const { return bytesPerRow; }
std::vector<uint8_t>& Image::GetData() { return data; }
const std::vector<uint8_t>& Image::GetData() const { return data; }
std::size_t Image::GetDataSize() const { return data.size(); }
uint32_t Image::GetHeight() const { return height; }
uint32_t Image::GetSamplesPerPixel() const { return samplesPerPixel; }
uint32_t Image::GetXResolution() const { return xResolution; }
uint32_t Image::GetYResolution() const { return yResolution; }
uint32_t Image::GetWidth() const { return width; }
bool Image::IsValid() const { return width != 0 && height != 0; }

void Image::Read(std::istream& in)
{
    Image read = ImageIO::ReadFromTIFFFormat(in);
    // IsBitmap is virtual, so a Bitmap refuses multi-bit files here, before anything is assigned.
    // A throw from the reader or from this check leaves the current contents untouched.
    if (IsBitmap() && (read.bitsPerSample != 1 || read.samplesPerPixel != 1)) {
        throw ImageException("Only 1-bit images can be read into a bitmap");
    }
    // Image's own assignment: a Bitmap keeps its origin.
    Image::operator=(std::move(read));
}

void Image::Reserve(std::size_t n) { data.reserve(n); }

void Image::SetResolution(uint32_t x, uint32_t y)
{
    xResolution = x;
    yResolution = y;
}

void Image::Write(ImageFormat format, std::ostream& out) const
{
    if (format != ImageFormat::TIFF) {
        throw ImageException("Unsupported format");
    }
    // Compression 1 writes the strip uncompressed.
    WriteToTIFFFormat(out, 1);
}

}  // namespace Pixmill
