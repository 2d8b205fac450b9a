// Benchmark of the compression library against its peers, on the same data in one run:
//   inflate           against zlib's raw inflate, 32 MiB of mixed data and its first 8 MiB
//   deflate           against zlib level 1 (raw)
//   LZW decode/encode against libtiff's LZW codec (one strip, in memory), image-like data,
//                     and our encoder on all-zero data against image data
//   JPEG decode       against the djpeg program on a large baseline JPEG
// Prints MB/s of decoded (or input) data and our time divided by the peer's (below 1: faster).
// Usage: pressling_bench [repetitions]   (best of the repetitions is kept; default 5)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "support/jpeg_writer.h"
#include <tiffio.h>
#include <zlib.h>

#include "compression/deflate.h"
#include "compression/jpeg.h"
#include "compression/lzw.h"

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;

int gRepetitions = 5;

// Discards what is written to it and counts it, so output costs nothing but the call.
class NullBuffer : public std::streambuf {
public:
    uint64_t count = 0;

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override
    {
        count += static_cast<uint64_t>(n);
        return n;
    }
    int_type overflow(int_type c) override
    {
        ++count;
        return traits_type::not_eof(c);
    }
};

// An input stream buffer over bytes held elsewhere (what the TIFF reader gives the codecs).
class SpanBuffer : public std::streambuf {
public:
    explicit SpanBuffer(const Bytes& data)
    {
        char* p = const_cast<char*>(reinterpret_cast<const char*>(data.data()));
        setg(p, p, p + data.size());
    }
};

// CPU time of this process: less disturbed than wall time on a busy machine.
double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double BestSeconds(const std::function<double()>& run)
{
    double best = 1e30;
    for (int i = 0; i < gRepetitions; ++i) {
        best = std::min(best, run());
    }
    return best;
}

double BestSeconds(const std::function<void()>& run)
{
    return BestSeconds(std::function<double()>([&run] {
        const double start = CpuSeconds();
        run();
        return CpuSeconds() - start;
    }));
}

void Report(const std::string& what, uint64_t bytes, double ours, double peer, const std::string& peerName)
{
    const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
    std::printf("%-34s ours %8.1f MB/s   %-12s %8.1f MB/s   ratio %.2f\n", what.c_str(), mb / ours,
                peerName.c_str(), mb / peer, ours / peer);
}

// ---- data ----------------------------------------------------------------------------------

// Text from a small vocabulary, smooth image rows with noise, random bytes, zero runs and
// repeated records, in blocks of 64 KiB, so every Deflate block type and match length occurs.
Bytes MixedData(size_t size, uint32_t seed)
{
    std::mt19937 rng(seed);
    static const char* words[] = {"printer", "label", "the", "of", "raster", "queue", "and", "strip",
                                  "compression", "a", "to", "window", "job", "page", "cut", "gap"};
    Bytes out;
    out.reserve(size);
    while (out.size() < size) {
        const size_t block = 64 * 1024;
        switch (rng() % 5) {
        case 0:
            for (size_t n = 0; n < block;) {
                const char* w = words[rng() % 16];
                for (const char* p = w; *p; ++p, ++n) {
                    out.push_back(static_cast<uint8_t>(*p));
                }
                out.push_back(rng() % 10 == 0 ? '\n' : ' ');
                ++n;
            }
            break;
        case 1:
            for (size_t n = 0; n < block; ++n) {
                out.push_back(static_cast<uint8_t>(128 + 100 * std::sin(static_cast<double>(n) / 300.0) + rng() % 8));
            }
            break;
        case 2:
            for (size_t n = 0; n < block / 4; ++n) {
                out.push_back(static_cast<uint8_t>(rng()));
            }
            break;
        case 3:
            out.insert(out.end(), block, 0);
            break;
        default: {
            Bytes record(40 + rng() % 200);
            for (auto& b : record) {
                b = static_cast<uint8_t>(rng() % 64);
            }
            for (size_t n = 0; n < block; n += record.size()) {
                out.insert(out.end(), record.begin(), record.end());
                out[out.size() - 1 - rng() % record.size()] ^= 1;
            }
        }
        }
    }
    out.resize(size);
    return out;
}

// A grey photograph-like image: gradients, texture and noise.
Bytes ImageData(uint32_t width, uint32_t height, uint32_t components, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out(static_cast<size_t>(width) * height * components);
    size_t i = 0;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t c = 0; c < components; ++c) {
                const double v = 128 + 60 * std::sin(x / 97.0 + c) * std::cos(y / 61.0) + 20 * std::sin((x + y) / 7.0);
                out[i++] = static_cast<uint8_t>(std::clamp(v + static_cast<double>(rng() % 6), 0.0, 255.0));
            }
        }
    }
    return out;
}

// ---- zlib ----------------------------------------------------------------------------------

Bytes ZlibDeflate(const Bytes& data, int level)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytes::value_type*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

uint64_t ZlibInflate(const Bytes& data, Bytes& scratch)
{
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytes::value_type*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    uint64_t total = 0;
    int status;
    do {
        z.next_out = scratch.data();
        z.avail_out = static_cast<uInt>(scratch.size());
        status = inflate(&z, Z_NO_FLUSH);
        total += scratch.size() - z.avail_out;
    } while (status == Z_OK);
    inflateEnd(&z);
    return total;
}

void BenchDeflate()
{
    const Bytes data = MixedData(32u << 20, 1);
    const Bytes small(data.begin(), data.begin() + (8u << 20));
    const Bytes packed = ZlibDeflate(data, 6);
    const Bytes packedSmall = ZlibDeflate(small, 6);
    Bytes scratch(256 * 1024);

    auto ours = [](const Bytes& input, uint64_t expected) {
        return [&input, expected] {
            SpanBuffer in(input);
            std::istream is(&in);
            NullBuffer out;
            std::ostream os(&out);
            Pressling::DeflateCompression().Decompress(is, os);
            if (out.count != expected) {
                std::fprintf(stderr, "inflate gave %llu bytes\n", static_cast<unsigned long long>(out.count));
                std::exit(1);
            }
        };
    };
    const double our32 = BestSeconds(ours(packed, data.size()));
    const double zlib32 = BestSeconds([&] { ZlibInflate(packed, scratch); });
    const double our8 = BestSeconds(ours(packedSmall, small.size()));
    const double zlib8 = BestSeconds([&] { ZlibInflate(packedSmall, scratch); });
    Report("inflate 32 MiB mixed", data.size(), our32, zlib32, "zlib");
    Report("inflate 8 MiB mixed", small.size(), our8, zlib8, "zlib");
    std::printf("%-34s time per byte, 32 MiB / 8 MiB: %.2f\n", "inflate linearity", (our32 / 32) / (our8 / 8));

    const double ourEncode = BestSeconds([&] {
        SpanBuffer in(data);
        std::istream is(&in);
        NullBuffer out;
        std::ostream os(&out);
        Pressling::DeflateCompression().Compress(is, os);
    });
    const double zlibEncode = BestSeconds([&] { ZlibDeflate(data, 1); });
    Report("deflate 32 MiB mixed", data.size(), ourEncode, zlibEncode, "zlib -1");
}

// ---- libtiff LZW, one strip in memory ------------------------------------------------------

struct MemoryFile {
    Bytes bytes;
    toff_t position = 0;
};

tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t size)
{
    auto* f = static_cast<MemoryFile*>(h);
    const toff_t n = std::min<toff_t>(static_cast<toff_t>(size), f->bytes.size() > f->position ? f->bytes.size() - f->position : 0);
    std::memcpy(buf, f->bytes.data() + f->position, n);
    f->position += n;
    return static_cast<tsize_t>(n);
}
tsize_t MemWrite(thandle_t h, tdata_t buf, tsize_t size)
{
    auto* f = static_cast<MemoryFile*>(h);
    if (f->position + size > f->bytes.size()) {
        f->bytes.resize(f->position + size);
    }
    std::memcpy(f->bytes.data() + f->position, buf, static_cast<size_t>(size));
    f->position += static_cast<toff_t>(size);
    return size;
}
toff_t MemSeek(thandle_t h, toff_t offset, int whence)
{
    auto* f = static_cast<MemoryFile*>(h);
    f->position = whence == SEEK_SET ? offset : whence == SEEK_CUR ? f->position + offset : f->bytes.size() + offset;
    return f->position;
}
int MemClose(thandle_t)
{
    return 0;
}
toff_t MemSize(thandle_t h)
{
    return static_cast<MemoryFile*>(h)->bytes.size();
}
int MemMap(thandle_t, tdata_t*, toff_t*)
{
    return 0;
}
void MemUnmap(thandle_t, tdata_t, toff_t) {}

TIFF* OpenMemory(MemoryFile& file, const char* mode)
{
    file.position = 0;
    return TIFFClientOpen("memory", mode, &file, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
}

// Writes a one-strip 8-bit grey LZW TIFF of the pixels; returns the encoded strip.
Bytes LibtiffLZW(MemoryFile& file, const Bytes& pixels, uint32_t width, uint32_t height)
{
    file.bytes.clear();
    TIFF* tif = OpenMemory(file, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(pixels.data()), static_cast<tmsize_t>(pixels.size()));
    TIFFClose(tif);
    tif = OpenMemory(file, "r");
    Bytes strip(TIFFRawStripSize(tif, 0));
    TIFFReadRawStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
    TIFFClose(tif);
    return strip;
}

double OurLZWEncode(const Bytes& pixels)
{
    return BestSeconds([&] {
        SpanBuffer in(pixels);
        std::istream is(&in);
        NullBuffer out;
        std::ostream os(&out);
        Pressling::LZWCompression(1).Compress(is, os);
    });
}

void BenchLZW()
{
    const uint32_t width = 4096;
    const uint32_t height = 2048;
    const Bytes pixels = ImageData(width, height, 1, 2);
    MemoryFile file;
    const Bytes strip = LibtiffLZW(file, pixels, width, height);

    const double ourDecode = BestSeconds([&] {
        SpanBuffer in(strip);
        std::istream is(&in);
        NullBuffer out;
        std::ostream os(&out);
        Pressling::LZWCompression(1).Decompress(is, os);
        if (out.count != pixels.size()) {
            std::fprintf(stderr, "LZW decode gave %llu bytes\n", static_cast<unsigned long long>(out.count));
            std::exit(1);
        }
    });
    Bytes decoded(pixels.size());
    const double tiffDecode = BestSeconds([&] {
        TIFF* tif = OpenMemory(file, "r");
        TIFFReadEncodedStrip(tif, 0, decoded.data(), static_cast<tmsize_t>(decoded.size()));
        TIFFClose(tif);
    });
    if (decoded != pixels) {
        std::fprintf(stderr, "libtiff decoded something else\n");
        std::exit(1);
    }
    Report("LZW decode 8 MiB image", pixels.size(), ourDecode, tiffDecode, "libtiff");

    const double ourEncode = OurLZWEncode(pixels);
    MemoryFile scratch;
    const double tiffEncode = BestSeconds([&] { LibtiffLZW(scratch, pixels, width, height); });
    Report("LZW encode 8 MiB image", pixels.size(), ourEncode, tiffEncode, "libtiff");
    const double zeros = OurLZWEncode(Bytes(pixels.size(), 0));
    std::printf("%-34s %8.1f MB/s   image data %8.1f MB/s   ratio %.2f\n", "LZW encode 8 MiB zeros",
                8.0 / zeros, 8.0 / ourEncode, zeros / ourEncode);
}

// ---- JPEG ----------------------------------------------------------------------------------

Bytes EncodeJPEG(const Bytes& pixels, uint32_t width, uint32_t height)
{
    return ZavTest::WriteJPEG(width, height, {.components = 3, .quality = 90}, [&](uint32_t y) {
        return pixels.data() + static_cast<size_t>(y) * width * 3;
    });
}

void BenchJPEG()
{
    const uint32_t width = 4000;
    const uint32_t height = 3000;
    const Bytes jpeg = EncodeJPEG(ImageData(width, height, 3, 3), width, height);
    const std::filesystem::path file = std::filesystem::temp_directory_path() / ("pressling_bench_" + std::to_string(getpid()) + ".jpg");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));

    const double ours = BestSeconds([&] {
        SpanBuffer in(jpeg);
        std::istream is(&in);
        NullBuffer out;
        std::ostream os(&out);
        Pressling::JPEGCompression().Decompress(is, os);
    });
    // djpeg's CPU time, user and system, from its resource usage.
    const double djpeg = BestSeconds(std::function<double()>([&] {
        const std::string path = file.string();
        const char* argv[] = {"djpeg", "-outfile", "/dev/null", path.c_str(), nullptr};
        pid_t pid;
        if (posix_spawnp(&pid, "djpeg", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
            std::fprintf(stderr, "cannot run djpeg\n");
            std::exit(1);
        }
        int status;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    }));
    std::filesystem::remove(file);
    Report("JPEG decode 4000x3000 RGB", uint64_t{width} * height * 3, ours, djpeg, "djpeg");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        gRepetitions = std::max(1, std::atoi(argv[1]));
    }
    BenchDeflate();
    BenchLZW();
    BenchJPEG();
    return 0;
}
