#include "filter/zpl_filter.h"

#include <array>
#include <cstring>
#include <vector>

#include "common/exception.h"
#include "image/bitmap.h"

namespace Kelpwood {
namespace {

// Each byte of graphic data takes two digits; a line break may follow it.
constexpr std::size_t kDigitsPerLine = 40;  // bytes between breaks, not characters
constexpr std::size_t kHexBufferSize = 16384;
constexpr std::size_t kMaxJobNameLength = 20;

void CheckOutput(const std::ostream& output) {
    if (!output) {
        throw IOException("Unable to write to output");
    }
}

// The two digits of every byte value, so the per-byte work is one table load.
struct HexPairs {
    std::array<char, 512> digits{};
    constexpr HexPairs() {
        constexpr char kHex[] = "0123456789ABCDEF";
        for (std::size_t value = 0; value < 256; ++value) {
            digits[2 * value] = kHex[value >> 4];
            digits[2 * value + 1] = kHex[value & 0x0F];
        }
    }
};
constexpr HexPairs kHexPairs;

}  // namespace

std::string ZPLJobName(const std::string& title) {
    std::string name = title.substr(0, kMaxJobNameLength);
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '^' || c == '~' || byte < 0x20 || byte == 0x7F) {
            c = '_';
        }
    }
    return name;
}

void WriteZPLHexRows(std::ostream& output, const uint8_t* rows, std::size_t bytesPerRow,
                     std::size_t rowCount) {
    static_assert(kHexBufferSize >= 3);
    std::array<char, kHexBufferSize> buffer;
    std::size_t used = 0;
    // k mod 40 for the byte about to be written, kept as a counter instead of a division.
    std::size_t phase = 0;
    const std::size_t lastColumn = bytesPerRow == 0 ? 0 : bytesPerRow - 1;
    const uint8_t* p = rows;
    for (std::size_t row = 0; row < rowCount; ++row) {
        for (std::size_t column = 0; column < bytesPerRow; ++column) {
            if (used > kHexBufferSize - 3) {
                output.write(buffer.data(), static_cast<std::streamsize>(used));
                CheckOutput(output);
                used = 0;
            }
            std::memcpy(buffer.data() + used, &kHexPairs.digits[2 * std::size_t{*p++}], 2);
            used += 2;
            if (phase == 0 && column != 0 && column < lastColumn) {
                buffer[used++] = '\n';
            }
            phase = phase + 1 == kDigitsPerLine ? 0 : phase + 1;
        }
    }
    output.write(buffer.data(), static_cast<std::streamsize>(used));
    CheckOutput(output);
}

ZPLFilter::ZPLFilter(std::istream& input, std::ostream& output, const OptionStore& options)
    : Filter(input, output, options) {}

bool ZPLFilter::GetPrinterStatus(int32_t& status) {
    status = 0;
    return false;
}

void ZPLFilter::PrintPage(Pixmill::Bitmap& page, const CUPSPageHeader& /*header*/) {
    std::ostream& out = *output;
    const uint64_t bytesPerRow = page.GetBytesPerRow();
    const Pixmill::Rectangle box = page.GetBoundingBox();
    const uint64_t top = box.topLeft.y;
    const uint64_t bottom = box.bottomRight.y;
    const uint64_t rowCount = bottom - top;  // 0 for the blank page's empty box
    const std::vector<uint8_t>& data = page.GetData();
    // The box comes from the bitmap's own rows, so this holds for every well-formed bitmap;
    // checking it keeps a malformed one from sending bytes past its data.
    if (bottom < top || bottom * bytesPerRow > data.size()) {
        throw InternalInconsistencyException("Page bounding box lies outside the page data");
    }

    out << "~DGR:PAGE.GRF," << rowCount * bytesPerRow << ',' << bytesPerRow << ",\n";
    WriteZPLHexRows(out, data.data() + top * bytesPerRow, bytesPerRow, rowCount);
    out << "\n^XA\n";

    if (PageCount() == 1) {
        out << "^FX JOB NAME: " << ZPLJobName(options.GetString("Title", "Untitled")) << "^FS\n";
        if (options.GetUnsigned("CutInterval", 0) != 0) {
            out << "^MMC,\n";
        } else if (options.GetBool("StripLabel", false)) {
            out << "^MMP,\n";
        }
        const uint32_t speed = options.GetUnsigned("PrintSpeed", 2);
        out << "^PR" << speed << ',' << speed << ",\n";
    }

    out << "^FO0," << top << '\n'
        << "^IMR:PAGE.GRF^FS\n"
        << "^XZ\n"
        << "^IDR:PAGE.GRF^FS\n";
    CheckOutput(out);
}

}  // namespace Kelpwood
