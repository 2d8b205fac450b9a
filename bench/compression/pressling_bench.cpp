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

#include "bench/bench_support.h"
#include "support/jpeg_writer.h"
#include "support/libtiff_image.h"
#include <tiffio.h>
#include <zlib.h>

#include "compression/deflate.h"
#include "compression/jpeg.h"
#include "compression/lzw.h"

// Handed to posix_spawnp below, so djpeg starts with this process's environment.
extern char** environ;

namespace {

using namespace ZavBench;
using ZavTest::MemoryFile;
using ZavTest::OpenMemory;

// ---- data ----------------------------------------------------------------------------------

// Text from a small vocabulary, smooth image rows with noise, random bytes, zero runs and
// repeated records, in blocks of 64 KiB, so every Deflate block type and match length occurs.
Bytes MixedData(size_t size, uint32_t seed)
{
    // A fixed seed per call gives the same bytes in every run, so ours and zlib always work on
    // identical input.
    std::mt19937 rng(seed);
    static const char* words[] = {"printer", "label", "the", "of", "raster", "queue", "and", "strip",
                                  "compression", "a", "to", "window", "job", "page", "cut", "gap"};
    Bytes out;
    out.reserve(size);
    // Whole blocks are appended until the size is reached, so the last block may overshoot; the
    // resize at the end trims it.
    while (out.size() < size) {
        const size_t block = 64 * 1024;
        switch (rng() % 5) {
        case 0:
            // n counts the bytes added, one per letter and one per separator; it is checked only
            // between words, so this block can exceed 64 KiB by up to one word and its separator.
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
                // 128 + 100·sin stays within 28..228, and the noise adds 0..7, so the value never
                // passes 235 and the cast does not wrap.
                out.push_back(static_cast<uint8_t>(128 + 100 * std::sin(static_cast<double>(n) / 300.0) + rng() % 8));
            }
            break;
        case 2:
            // Random bytes fill only a quarter block, 16 KiB, so incompressible data stays a
            // smaller share of the mix.
            for (size_t n = 0; n < block / 4; ++n) {
                out.push_back(static_cast<uint8_t>(rng()));
            }
            break;
        case 3:
            out.insert(out.end(), block, 0);
            break;
        default: {
            // A record of 40..239 bytes, each below 64, repeated to fill the block.
            Bytes record(40 + rng() % 200);
            for (auto& b : record) {
                b = static_cast<uint8_t>(rng() % 64);
            }
            for (size_t n = 0; n < block; n += record.size()) {
                out.insert(out.end(), record.begin(), record.end());
                // Flips the low bit of one byte in the copy just appended, so neighbouring copies
                // match except at one byte.
                out[out.size() - 1 - rng() % record.size()] ^= 1;
            }
        }
        }
    }
    // Cuts the overshoot of the last block, leaving exactly size bytes.
    out.resize(size);
    return out;
}

// ---- zlib ----------------------------------------------------------------------------------

Bytes ZlibDeflate(const Bytes& data, int level)
{
    z_stream z{};
    // Negative window bits give a raw Deflate stream of 32 KiB window with no zlib header or
    // checksum; memory level 8.
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound is an upper bound for the whole input, so one Z_FINISH call fits in out;
    // total_out then trims it.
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

// Returns the count of inflated bytes only: scratch is overwritten on each pass and nothing is
// kept.
uint64_t ZlibInflate(const Bytes& data, Bytes& scratch)
{
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytes::value_type*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    uint64_t total = 0;
    int status;
    // Each pass refills scratch from its start; inflate returns Z_OK while it makes progress, so
    // the loop ends at Z_STREAM_END or an error. For 32 MiB and 256 KiB of scratch that is about
    // 128 passes.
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
    // 32u << 20 is 33554432 bytes, seed 1.
    const Bytes data = MixedData(32u << 20, 1);
    // The first 8 MiB, compressed on its own below, so its stream is independent of the 32 MiB
    // one.
    const Bytes small(data.begin(), data.begin() + (8u << 20));
    // Both decoders read streams made by zlib at level 6.
    const Bytes packed = ZlibDeflate(data, 6);
    const Bytes packedSmall = ZlibDeflate(small, 6);
    Bytes scratch(256 * 1024);

    // Builds a timed closure; checking the count inside the run makes a short decode end the
    // program instead of reporting a speed.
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
    // Time per MiB at 32 MiB over time per MiB at 8 MiB: for example 0.40 s and 0.10 s give 0.0125
    // / 0.0125 = 1.00, a cost that grows linearly.
    std::printf("%-34s time per byte, 32 MiB / 8 MiB: %.2f\n", "inflate linearity", (our32 / 32) / (our8 / 8));

    const double ourEncode = BestSeconds([&] {
        SpanBuffer in(data);
        std::istream is(&in);
        NullBuffer out;
        std::ostream os(&out);
        Pressling::DeflateCompression().Compress(is, os);
    });
    // zlib's time includes allocating its deflateBound buffer and setting up the stream on each
    // run.
    const double zlibEncode = BestSeconds([&] { ZlibDeflate(data, 1); });
    Report("deflate 32 MiB mixed", data.size(), ourEncode, zlibEncode, "zlib -1");
}

// ---- libtiff LZW, one strip in memory ------------------------------------------------------

// Writes a one-strip 8-bit grey LZW TIFF of the pixels; returns the encoded strip.
Bytes LibtiffLZW(MemoryFile& file, const Bytes& pixels, uint32_t width, uint32_t height)
{
    // Emptied so that, when the same MemoryFile is reused, it holds only this TIFF.
    file.bytes.clear();
    TIFF* tif = OpenMemory(file, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    // One strip holding every row, so strip 0 is the whole image.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(pixels.data()), static_cast<tmsize_t>(pixels.size()));
    TIFFClose(tif);
    // Reopened for reading so the raw, still compressed bytes of strip 0 can be read back.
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
    // 4096 × 2048 × 1 component = 8388608 bytes, the 8 MiB of the report lines.
    const uint32_t width = 4096;
    const uint32_t height = 2048;
    const Bytes pixels = ImageData(width, height, 1, 2);
    MemoryFile file;
    // Our decoder reads the strip libtiff encoded, so both decoders get the same input.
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
    // Allocated outside the timed run, so libtiff's time excludes it; every run reopens the same
    // memory file.
    Bytes decoded(pixels.size());
    const double tiffDecode = BestSeconds([&] {
        TIFF* tif = OpenMemory(file, "r");
        TIFFReadEncodedStrip(tif, 0, decoded.data(), static_cast<tmsize_t>(decoded.size()));
        TIFFClose(tif);
    });
    // Checked after timing: the last run's output must equal the source pixels.
    if (decoded != pixels) {
        std::fprintf(stderr, "libtiff decoded something else\n");
        std::exit(1);
    }
    Report("LZW decode 8 MiB image", pixels.size(), ourDecode, tiffDecode, "libtiff");

    const double ourEncode = OurLZWEncode(pixels);
    MemoryFile scratch;
    // Each timed run writes the TIFF and reads the raw strip back, into its own MemoryFile.
    const double tiffEncode = BestSeconds([&] { LibtiffLZW(scratch, pixels, width, height); });
    Report("LZW encode 8 MiB image", pixels.size(), ourEncode, tiffEncode, "libtiff");
    const double zeros = OurLZWEncode(Bytes(pixels.size(), 0));
    // 8.0 is the size in MiB, exactly as Report computes it (8388608 / 1048576).
    std::printf("%-34s %8.1f MB/s   image data %8.1f MB/s   ratio %.2f\n", "LZW encode 8 MiB zeros",
                8.0 / zeros, 8.0 / ourEncode, zeros / ourEncode);
}

// ---- JPEG ----------------------------------------------------------------------------------

Bytes EncodeJPEG(const Bytes& pixels, uint32_t width, uint32_t height)
{
    // Quality 90, three components; the callback returns row y at offset y × width × 3 bytes.
    return ZavTest::WriteJPEG(width, height, {.components = 3, .quality = 90}, [&](uint32_t y) {
        return pixels.data() + static_cast<size_t>(y) * width * 3;
    });
}

void BenchJPEG()
{
    const uint32_t width = 4000;
    const uint32_t height = 3000;
    // 4000 × 3000 × 3 = 36000000 bytes of RGB, seed 3.
    const Bytes jpeg = EncodeJPEG(ImageData(width, height, 3, 3), width, height);
    // The process id in the name keeps concurrent runs apart.
    const std::filesystem::path file = std::filesystem::temp_directory_path() / ("pressling_bench_" + std::to_string(getpid()) + ".jpg");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // djpeg reads it.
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
        // posix_spawnp searches PATH for djpeg; failing to start it ends the program.
        if (posix_spawnp(&pid, "djpeg", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
            std::fprintf(stderr, "cannot run djpeg\n");
            std::exit(1);
        }
        int status;
        rusage usage{};
        // wait4 returns the resource usage of this child alone. Its time includes djpeg's start-up
        // and reading the file, while ours reads from memory.
        wait4(pid, &status, 0, &usage);
        // Seconds and microseconds of user and system time are summed separately: 1 s + 600000 µs
        // user and 0 s + 500000 µs system give 1 + 1.1 = 2.1 s.
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    }));
    // Removed only after every run of djpeg has finished.
    std::filesystem::remove(file);
    // The decoded RGB size, computed in 64 bits.
    Report("JPEG decode 4000x3000 RGB", uint64_t{width} * height * 3, ours, djpeg, "djpeg");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        // atoi gives 0 for text that is not a number; the max keeps at least one repetition, so
        // "0" or "x" both give 1.
        gRepetitions = std::max(1, std::atoi(argv[1]));
    }
    // Each benchmark prints its lines as it finishes, in this order.
    BenchDeflate();
    BenchLZW();
    BenchJPEG();
    return 0;
}
