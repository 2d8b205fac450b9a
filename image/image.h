// Pixmill::Image: a block of pixel bytes with its size, sample layout and resolution.
//
// Layout of the pixel bytes: rows from top to bottom, each GetBytesPerRow() bytes; in a
// row the pixels from left to right, the samples of a pixel one after the other, packed
// most significant bit first, the row padded with bits to a whole byte (an uncompressed
// TIFF strip with fill order 1).
//
//   bytesPerRow = ceil(bitsPerSample x samplesPerPixel x width / 8)
//   data size   = bytesPerRow x height
//
// Sizes are worked out in 64-bit arithmetic: an image whose row does not fit in 32 bits
// or whose pixel bytes exceed kMaxDataSize is refused, and so is a pixel vector whose
// size is not exactly bytesPerRow x height. Every image therefore holds exactly its
// pixel bytes; callers that change GetData() in place must keep its size.
// A new image has 96 x 96 dots per inch until SetResolution.
//
// The library's exceptions (Pixmill::Exception and subclasses) do not derive from
// Kelpwood::Exception: code handling the driver's own failures catches them separately.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace Pixmill {

class Exception : public std::exception {
public:
    explicit Exception(const std::string& message) : message_(message) {}
    ~Exception() override = default;
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Bitmap operations and the MORVO codec.
class BitmapException : public Exception {
public:
    explicit BitmapException(const std::string& message) : Exception(message) {}
    ~BitmapException() override = default;
};

// Image construction, Image::Write and the TIFF reader and writer.
class ImageException : public Exception {
public:
    explicit ImageException(const std::string& message) : Exception(message) {}
    ~ImageException() override = default;
};

// File format selector of Image::Write.
enum class ImageFormat : uint32_t { TIFF = 0 };

// Row and total byte counts of an image; see ComputePixelLayout.
struct PixelLayout {
    uint32_t bytesPerRow = 0;
    std::size_t dataSize = 0;
};

// The largest number of pixel bytes an image may hold: 4 GiB - 1, and never more than a
// byte vector can address on this platform.
inline constexpr std::size_t kMaxDataSize =
    static_cast<std::size_t>(UINT32_MAX) < static_cast<std::size_t>(PTRDIFF_MAX)
        ? static_cast<std::size_t>(UINT32_MAX)
        : static_cast<std::size_t>(PTRDIFF_MAX);

// The most pixel bytes a picture made from outside input may take: an image the TIFF reader
// reads, a label zavtool render draws. 256 MiB, the default of libtiff's tools as well; a
// small file can claim far more (a 600 KB Deflate strip decodes to gigabytes), so a larger
// picture is refused before anything is allocated for it.
inline constexpr uint64_t kMaxPictureBytes = uint64_t{256} << 20;

// The refusal of such a picture: "<what> is too large to <action> (<bytes> bytes, at most
// 268435456)", for example "The TIFF image is too large to read (655360000 bytes, ...)".
std::string PictureTooLarge(const std::string& what, const std::string& action, uint64_t bytes);

// Byte counts of an image of the given sizes, or nullopt when the row does not fit in
// 32 bits or the total exceeds kMaxDataSize. No product wraps.
std::optional<PixelLayout> ComputePixelLayout(uint32_t bitsPerSample, uint32_t samplesPerPixel,
                                              uint32_t width, uint32_t height);

class Image {
public:
    // Sizes 0, no pixel bytes.
    Image();
    // All pixel bytes zero. Throws ImageException "Image size too large".
    Image(uint32_t bitsPerSample, uint32_t samplesPerPixel, uint32_t width, uint32_t height);
    // Takes the pixel bytes as they are. Throws ImageException "Image size too large", or
    // "Pixel data does not match the image size" when data.size() != bytesPerRow x height.
    Image(uint32_t bitsPerSample, uint32_t samplesPerPixel, uint32_t width, uint32_t height,
          const std::vector<uint8_t>& data);
    Image(uint32_t bitsPerSample, uint32_t samplesPerPixel, uint32_t width, uint32_t height,
          std::vector<uint8_t>&& data);

    Image(const Image& other) = default;
    Image& operator=(const Image& other) = default;
    // A moved-from image is left empty (sizes 0, no pixel bytes).
    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;
    virtual ~Image();

    virtual bool IsBitmap() const;
    virtual uint32_t GetBitsPerSample() const;
    virtual uint32_t GetBytesPerRow() const;
    virtual std::vector<uint8_t>& GetData();
    virtual const std::vector<uint8_t>& GetData() const;
    virtual std::size_t GetDataSize() const;
    virtual uint32_t GetHeight() const;
    virtual uint32_t GetSamplesPerPixel() const;
    virtual uint32_t GetXResolution() const;
    virtual uint32_t GetYResolution() const;
    virtual uint32_t GetWidth() const;
    // Width and height both non-zero.
    virtual bool IsValid() const;
    // Replaces the image members by a TIFF image read from the stream with
    // ImageIO::ReadFromTIFFFormat (image_io.h); on failure the image keeps its contents.
    // A Bitmap keeps its origin, and takes only 1-bit, 1-sample files ("Only 1-bit images
    // can be read into a bitmap"), so that it stays a bitmap.
    virtual void Read(std::istream& in);
    // Room for n pixel bytes; sizes and contents stay.
    virtual void Reserve(std::size_t n);
    virtual void SetResolution(uint32_t x, uint32_t y);
    // TIFF: an uncompressed TIFF file (WriteToTIFFFormat with compression 1). Any other
    // format: ImageException "Unsupported format", nothing written.
    virtual void Write(ImageFormat format, std::ostream& out) const;

    // Writes the image as a TIFF file from the stream's position, which must be the file's
    // first byte (the offsets in the file are fixed numbers). Layout: tiff_writer.cpp; in
    // short: the host's byte order, one directory of 13 entries, the resolution in dots per
    // inch (GetXResolution, GetYResolution: set it with SetResolution), all pixel bytes in
    // one strip, PhotometricInterpretation from the samples: 1 sample 0 (WhiteIsZero, 1 is
    // black) for a Bitmap and 1 (BlackIsZero) for any other image, 3 RGB, 4 Separated.
    // compression: 1 none, 5 LZW, 8 Deflate (zlib-wrapped); any other throws
    // ImageException "Unsupported TIFF compression method for writing" after the first 10
    // bytes were written. Samples or bits per sample above 65535, or a strip of 4 GiB or
    // more: "Image cannot be stored in a TIFF file". The codecs' exceptions pass through.
    // Write errors are not checked here: the stream's state shows them.
    void WriteToTIFFFormat(std::ostream& out, uint16_t compression) const;

protected:
    // For subclasses that checked the layout themselves (REQUIRES: layout is
    // ComputePixelLayout of the sizes and data.size() == layout.dataSize).
    Image(uint32_t bitsPerSample, uint32_t samplesPerPixel, uint32_t width, uint32_t height,
          const PixelLayout& layout, std::vector<uint8_t>&& data);

    uint32_t bitsPerSample = 0;
    uint32_t samplesPerPixel = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t xResolution = 96;
    uint32_t yResolution = 96;
    std::vector<uint8_t> data;
    uint32_t bytesPerRow = 0;
};

}  // namespace Pixmill
