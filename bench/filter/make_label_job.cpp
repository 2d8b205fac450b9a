// Writes a CUPS raster job of 1-bit label pages with the CUPS raster library, for the
// benchmark and the bundled sample job. Each page is different but deterministic: a
// border, a barcode-like block of bars, lines of "words" and the page number in large
// seven-segment digits, so every language filter has real work to do.
//
//   zav_make_label_job [-n pages] [-w width] [-h height] [-r dpi] [-m plain|compressed|pwg] output
//
// Defaults: 3 pages of 812 x 1218 dots (4 x 6 in) at 203 dpi, compressed (version 2).
// Heights up to 2^28 dots, other numbers up to 100000.
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Tall enough for a page of the filter's page size cap, 8 x 134217728 dots.
constexpr unsigned long kMaxHeight = 1ul << 28;

struct Options {
    unsigned pages = 3;
    unsigned width = 812;
    unsigned height = 1218;
    unsigned dpi = 203;
    cups_mode_t mode = CUPS_RASTER_WRITE_COMPRESSED;
    const char* output = nullptr;
};

class Page {
public:
    Page(unsigned width, unsigned height) : width_(width), height_(height), bytesPerRow_((width + 7) / 8),
        bits_(static_cast<std::size_t>(bytesPerRow_) * height, 0) {}

    void Fill(unsigned x0, unsigned y0, unsigned x1, unsigned y1)
    {
        x1 = x1 < width_ ? x1 : width_;
        y1 = y1 < height_ ? y1 : height_;
        for (unsigned y = y0; y < y1; ++y)
            for (unsigned x = x0; x < x1; ++x)
                bits_[static_cast<std::size_t>(y) * bytesPerRow_ + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
    }

    uint8_t* Row(unsigned y) { return bits_.data() + static_cast<std::size_t>(y) * bytesPerRow_; }
    unsigned BytesPerRow() const { return bytesPerRow_; }

private:
    unsigned width_, height_, bytesPerRow_;
    std::vector<uint8_t> bits_;
};

// A small linear congruential generator: the same pages on every machine.
class Random {
public:
    explicit Random(uint32_t seed) : state_(seed * 2654435761u + 1) {}
    unsigned Next(unsigned bound)
    {
        state_ = state_ * 1664525u + 1013904223u;
        return (state_ >> 8) % bound;
    }

private:
    uint32_t state_;
};

// Seven-segment digit with its top left corner at (x, y), size w x 2w, stroke s.
void DrawDigit(Page& page, unsigned digit, unsigned x, unsigned y, unsigned w, unsigned s)
{
    static const uint8_t segments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
    const uint8_t on = segments[digit % 10];
    if (on & 0x01) page.Fill(x, y, x + w, y + s);                          // top
    if (on & 0x02) page.Fill(x + w - s, y, x + w, y + w);                  // upper right
    if (on & 0x04) page.Fill(x + w - s, y + w, x + w, y + 2 * w);          // lower right
    if (on & 0x08) page.Fill(x, y + 2 * w - s, x + w, y + 2 * w);          // bottom
    if (on & 0x10) page.Fill(x, y + w, x + s, y + 2 * w);                  // lower left
    if (on & 0x20) page.Fill(x, y, x + s, y + w);                          // upper left
    if (on & 0x40) page.Fill(x, y + w - s / 2, x + w, y + w + s - s / 2);  // middle
}

// A page too narrow or too short for a label drawing (such as the 8-dot-wide page that
// reaches the filter's page size cap): a black first column on every row, so the whole
// page is printed area and the compressed stream stays small.
void DrawStrip(Page& page, unsigned height)
{
    page.Fill(0, 0, 1, height);
}

void DrawLabel(Page& page, unsigned number, unsigned width, unsigned height)
{
    if (width < 200 || height < 200) {
        DrawStrip(page, height);
        return;
    }
    Random random(number);
    const unsigned margin = width / 40 + 4;
    const unsigned border = 6;
    page.Fill(margin, margin, width - margin, margin + border);
    page.Fill(margin, height - margin - border, width - margin, height - margin);
    page.Fill(margin, margin, margin + border, height - margin);
    page.Fill(width - margin - border, margin, width - margin, height - margin);

    // Lines of words in the upper third.
    const unsigned inner = margin + border + 12;
    unsigned y = inner;
    for (unsigned line = 0; line < 8 && y + 20 < height / 3; ++line, y += 32) {
        unsigned x = inner;
        while (true) {
            const unsigned word = 20 + random.Next(90);
            if (x + word > width - inner)
                break;
            page.Fill(x, y, x + word, y + 18);
            x += word + 14;
        }
    }

    // Bars in the middle third.
    unsigned x = inner;
    const unsigned barTop = height / 3 + 10;
    const unsigned barBottom = 2 * height / 3 - 10;
    while (x + 12 < width - inner) {
        const unsigned bar = 2 + random.Next(8);
        page.Fill(x, barTop, x + bar, barBottom);
        x += bar + 2 + random.Next(8);
    }

    // The page number below.
    const unsigned digitWidth = width / 8;
    const unsigned stroke = digitWidth / 6 + 1;
    char text[16];
    std::snprintf(text, sizeof text, "%04u", number % 10000);
    unsigned dx = inner;
    for (const char* c = text; *c; ++c, dx += digitWidth + digitWidth / 3)
        DrawDigit(page, static_cast<unsigned>(*c - '0'), dx, 2 * height / 3 + 10, digitWidth, stroke);
}

bool ParseUnsigned(const char* text, unsigned& value, unsigned long maximum = 100000)
{
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || v == 0 || v > maximum)
        return false;
    value = static_cast<unsigned>(v);
    return true;
}

int Usage()
{
    std::fprintf(stderr, "usage: zav_make_label_job [-n pages] [-w width] [-h height] [-r dpi] "
                         "[-m plain|compressed|pwg] output\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.size() == 2 && arg[0] == '-' && i + 1 < argc) {
            const char* value = argv[++i];
            bool ok = true;
            switch (arg[1]) {
            case 'n': ok = ParseUnsigned(value, options.pages); break;
            case 'w': ok = ParseUnsigned(value, options.width); break;
            case 'h': ok = ParseUnsigned(value, options.height, kMaxHeight); break;
            case 'r': ok = ParseUnsigned(value, options.dpi); break;
            case 'm':
                if (std::strcmp(value, "plain") == 0)
                    options.mode = CUPS_RASTER_WRITE;
                else if (std::strcmp(value, "compressed") == 0)
                    options.mode = CUPS_RASTER_WRITE_COMPRESSED;
                else if (std::strcmp(value, "pwg") == 0)
                    options.mode = CUPS_RASTER_WRITE_PWG;
                else
                    ok = false;
                break;
            default: ok = false;
            }
            if (!ok)
                return Usage();
        } else if (!options.output) {
            options.output = argv[i];
        } else {
            return Usage();
        }
    }
    if (!options.output)
        return Usage();

    const int fd = ::open(options.output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        std::perror(options.output);
        return 1;
    }
    cups_raster_t* raster = cupsRasterOpen(fd, options.mode);
    if (!raster) {
        std::fprintf(stderr, "cannot open the raster stream\n");
        return 1;
    }

    cups_page_header2_t header;
    std::memset(&header, 0, sizeof header);
    header.HWResolution[0] = header.HWResolution[1] = options.dpi;
    header.PageSize[0] = static_cast<unsigned>(uint64_t{options.width} * 72 / options.dpi);
    header.PageSize[1] = static_cast<unsigned>(uint64_t{options.height} * 72 / options.dpi);
    header.ImagingBoundingBox[2] = header.PageSize[0];
    header.ImagingBoundingBox[3] = header.PageSize[1];
    header.NumCopies = 1;
    header.cupsWidth = options.width;
    header.cupsHeight = options.height;
    header.cupsBitsPerColor = 1;
    header.cupsBitsPerPixel = 1;
    header.cupsBytesPerLine = (options.width + 7) / 8;
    header.cupsColorOrder = CUPS_ORDER_CHUNKED;
    header.cupsColorSpace = CUPS_CSPACE_K;
    header.cupsNumColors = 1;
    header.cupsPageSize[0] = static_cast<float>(header.PageSize[0]);
    header.cupsPageSize[1] = static_cast<float>(header.PageSize[1]);
    std::snprintf(header.cupsPageSizeName, sizeof header.cupsPageSizeName, "w%uh%u", header.PageSize[0],
                  header.PageSize[1]);

    int status = 0;
    for (unsigned number = 1; number <= options.pages && status == 0; ++number) {
        Page page(options.width, options.height);
        DrawLabel(page, number, options.width, options.height);
        if (!cupsRasterWriteHeader2(raster, &header)) {
            status = 1;
            break;
        }
        for (unsigned y = 0; y < options.height; ++y) {
            if (cupsRasterWritePixels(raster, page.Row(y), page.BytesPerRow()) != page.BytesPerRow()) {
                status = 1;
                break;
            }
        }
    }
    cupsRasterClose(raster);
    if (::close(fd) != 0)
        status = 1;
    if (status != 0)
        std::fprintf(stderr, "writing %s failed\n", options.output);
    return status;
}
