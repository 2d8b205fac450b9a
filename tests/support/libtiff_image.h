// libtiff as the reference for the TIFF tests and benchmarks: TIFF files written and read
// in memory by the reference library itself. Header-only, so only the programs that
// include it link libtiff.
//
//   LibtiffWrite(pixels, ...)  a file holding the pixel rows (Image layout), with the
//                              compression, predictor, rows per strip and byte order asked
//   LibtiffRead(file)          the fields and all strips decoded by libtiff, with every
//                              warning and error libtiff reported
//   LibtiffDecodeStrips(file)  only the decoded strips, joined, with nothing else read
//                              (the benchmarks' peer; empty when libtiff fails)
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <tiffio.h>

namespace ZavTest {

// A TIFF file in memory, read and written through TIFFClientOpen.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    toff_t position = 0;

    static tsize_t Read(thandle_t h, tdata_t buf, tsize_t size)
    {
        auto* f = static_cast<MemoryFile*>(h);
        const toff_t left = f->bytes.size() > f->position ? f->bytes.size() - f->position : 0;
        const toff_t n = std::min<toff_t>(static_cast<toff_t>(size), left);
        std::memcpy(buf, f->bytes.data() + f->position, n);
        f->position += n;
        return static_cast<tsize_t>(n);
    }
    static tsize_t Write(thandle_t h, tdata_t buf, tsize_t size)
    {
        auto* f = static_cast<MemoryFile*>(h);
        if (f->position + size > f->bytes.size()) {
            f->bytes.resize(f->position + size);
        }
        std::memcpy(f->bytes.data() + f->position, buf, static_cast<size_t>(size));
        f->position += static_cast<toff_t>(size);
        return size;
    }
    static toff_t Seek(thandle_t h, toff_t offset, int whence)
    {
        auto* f = static_cast<MemoryFile*>(h);
        f->position = whence == SEEK_SET ? offset : whence == SEEK_CUR ? f->position + offset : f->bytes.size() + offset;
        return f->position;
    }
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
    static int Map(thandle_t, tdata_t*, toff_t*) { return 0; }
    static void Unmap(thandle_t, tdata_t, toff_t) {}
};

// mode as for TIFFOpen ("r", "w", "wb" big-endian, "wl" little-endian).
inline TIFF* OpenMemory(MemoryFile& file, const char* mode)
{
    file.position = 0;
    return TIFFClientOpen("memory", mode, &file, MemoryFile::Read, MemoryFile::Write, MemoryFile::Seek,
                          MemoryFile::Close, MemoryFile::Size, MemoryFile::Map, MemoryFile::Unmap);
}

// What libtiff says while a LibtiffRead or LibtiffWrite runs.
inline std::string& LibtiffMessages()
{
    static std::string messages;
    return messages;
}

inline void CollectLibtiffMessage(const char* module, const char* format, va_list args)
{
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    LibtiffMessages() += std::string(module != nullptr ? module : "") + ": " + text + "\n";
}

class CollectLibtiffMessages {
public:
    CollectLibtiffMessages()
        : warnings_(TIFFSetWarningHandler(CollectLibtiffMessage)), errors_(TIFFSetErrorHandler(CollectLibtiffMessage))
    {
        LibtiffMessages().clear();
    }
    ~CollectLibtiffMessages()
    {
        TIFFSetWarningHandler(warnings_);
        TIFFSetErrorHandler(errors_);
    }

private:
    TIFFErrorHandler warnings_;
    TIFFErrorHandler errors_;
};

struct LibtiffWriteOptions {
    uint16_t compression = COMPRESSION_NONE;
    uint16_t predictor = PREDICTOR_NONE;
    uint32_t rowsPerStrip = 0;  // 0: the whole image in one strip
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    bool bigEndian = false;
    float xResolution = 96;
    float yResolution = 96;
    uint16_t resolutionUnit = RESUNIT_INCH;
};

inline std::vector<uint8_t> LibtiffWrite(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height,
                                         uint16_t bits, uint16_t samples, const LibtiffWriteOptions& options)
{
    CollectLibtiffMessages collect;
    MemoryFile file;
    TIFF* tif = OpenMemory(file, options.bigEndian ? "wb" : "wl");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, options.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, options.compression);
    if (options.predictor != PREDICTOR_NONE) {
        TIFFSetField(tif, TIFFTAG_PREDICTOR, options.predictor);
    }
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, options.rowsPerStrip == 0 ? height : options.rowsPerStrip);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, options.xResolution);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, options.yResolution);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, options.resolutionUnit);
    const tmsize_t rowBytes = TIFFScanlineSize(tif);
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    for (uint32_t y = 0; y < height; ++y) {
        std::memcpy(row.data(), pixels.data() + static_cast<size_t>(y) * row.size(), row.size());
        TIFFWriteScanline(tif, row.data(), y, 0);  // may change the row (predictor, byte order)
    }
    TIFFClose(tif);
    return file.bytes;
}

struct LibtiffImage {
    bool opened = false;
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, photometric = 0, compression = 0, predictor = 1;
    uint16_t resolutionUnit = 0;
    float xResolution = 0, yResolution = 0;
    uint32_t strips = 0;
    bool bigEndian = false;
    std::vector<uint8_t> pixels;  // every strip decoded, in order; 16-bit samples in host order
    std::string messages;         // libtiff's warnings and errors
};

inline LibtiffImage LibtiffRead(const std::vector<uint8_t>& bytes)
{
    CollectLibtiffMessages collect;
    LibtiffImage image;
    MemoryFile file{bytes, 0};
    TIFF* tif = OpenMemory(file, "r");
    if (tif != nullptr) {
        image.opened = true;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &image.width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &image.height);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &image.bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &image.samples);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &image.photometric);
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &image.compression);
        if (image.compression != COMPRESSION_NONE) {  // the tag belongs to the codecs
            TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &image.predictor);
        }
        TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &image.resolutionUnit);
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &image.xResolution);
        TIFFGetField(tif, TIFFTAG_YRESOLUTION, &image.yResolution);
        image.bigEndian = TIFFIsBigEndian(tif) != 0;
        image.strips = TIFFNumberOfStrips(tif);
        for (uint32_t s = 0; s < image.strips; ++s) {
            std::vector<uint8_t> strip(static_cast<size_t>(TIFFStripSize(tif)));
            const tmsize_t got = TIFFReadEncodedStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip.size()));
            if (got < 0) {
                break;
            }
            image.pixels.insert(image.pixels.end(), strip.begin(), strip.begin() + got);
        }
        TIFFClose(tif);
    }
    image.messages = LibtiffMessages();
    return image;
}

inline std::vector<uint8_t> LibtiffDecodeStrips(const std::vector<uint8_t>& bytes)
{
    MemoryFile file{bytes, 0};
    TIFF* tif = OpenMemory(file, "r");
    if (tif == nullptr) {
        return {};
    }
    uint32_t height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    std::vector<uint8_t> pixels(static_cast<size_t>(TIFFScanlineSize(tif)) * height);
    size_t at = 0;
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        const tmsize_t got = TIFFReadEncodedStrip(tif, s, pixels.data() + at, static_cast<tmsize_t>(pixels.size() - at));
        if (got < 0) {
            pixels.clear();
            break;
        }
        at += static_cast<size_t>(got);
    }
    TIFFClose(tif);
    return pixels;
}

}  // namespace ZavTest
