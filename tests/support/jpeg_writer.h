// Writes JPEG streams with libjpeg for the codec tests and the benchmark: the data the
// decoder under test reads, made by the reference library itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace ZavTest {

struct JPEGWriteOptions {
    int components = 1;        // 1 greyscale, 3 RGB
    bool progressive = false;
    int restartRows = 0;
    size_t commentBytes = 0;   // a COM segment and an APP9 segment of this size each
    int quality = 85;
    std::vector<jpeg_scan_info> scans{};  // a scan script of the caller's; empty: libjpeg's
};

// rowAt(y) gives the y-th row: width * components samples.
template <typename RowSource>
std::vector<uint8_t> WriteJPEG(uint32_t width, uint32_t height, const JPEGWriteOptions& options, RowSource rowAt)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = options.components;
    info.in_color_space = options.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, options.quality, TRUE);
    if (options.progressive)
        jpeg_simple_progression(&info);
    if (!options.scans.empty()) {
        info.scan_info = options.scans.data();
        info.num_scans = static_cast<int>(options.scans.size());
    }
    info.restart_in_rows = options.restartRows;
    jpeg_start_compress(&info, TRUE);
    if (options.commentBytes > 0) {
        const std::string text(options.commentBytes, 'c');
        const auto* bytes = reinterpret_cast<const JOCTET*>(text.data());
        jpeg_write_marker(&info, JPEG_COM, bytes, static_cast<unsigned>(text.size()));
        jpeg_write_marker(&info, JPEG_APP0 + 9, bytes, static_cast<unsigned>(text.size()));
    }
    while (info.next_scanline < height) {
        JSAMPROW row = const_cast<JSAMPROW>(rowAt(info.next_scanline));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

}  // namespace ZavTest
