/*
 * Parses a TIFF header and its directory chain into one TIFFFieldTable, then fills TIFFFileInfo
 * from that table. ReadDirectories reads each directory as one block and keeps each entry's type,
 * count and four value bytes. FindFieldValue takes single values straight from the table, while
 * ReadFieldValues unpacks values packed into the four bytes or fetches them from their offset in
 * the file. The constructor sets the byte order on TIFFInput before any multi-byte read, because
 * every decode depends on it, and then checks the fields in a fixed order.
 */
#include "image/tiff_file_info.h"

#include "image/image.h"
#include "image/tiff_input.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace Pixmill {

namespace {

// Other type numbers reach ReadFieldValues' switch and throw, unless the field has a count of 0.
enum FieldType : uint16_t { kByte = 1, kShort = 3, kLong = 4, kRational = 5 };

enum Tag : uint16_t {
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kPhotometricInterpretation = 262,
    kStripOffsets = 273,
    kSamplesPerPixel = 277,
    kRowsPerStrip = 278,
    kStripByteCounts = 279,
    kXResolution = 282,
    kYResolution = 283,
    kPlanarConfiguration = 284,
    kResolutionUnit = 296,
    kPredictor = 317,
};

constexpr std::size_t kEntrySize = 12;

// Reads every directory of the chain into one table, the first occurrence of a tag winning.
TIFFFieldTable ReadDirectories(TIFFInput& input, uint32_t firstOffset)
{
    TIFFFieldTable table;
    // Offsets already read; a chain that points back to one of them ends the loop.
    std::set<uint32_t> visited;
    // Sum of the sizes of all directories read so far. Once it exceeds the file's length, some of
    // them must share bytes.
    uint64_t directoryBytes = 0;
    std::vector<uint8_t> block;
    for (uint32_t offset = firstOffset; offset != 0;) {
        if (!visited.insert(offset).second) {
            break;  // a loop: every directory on it has been read
        }
        const uint16_t entries = input.Read16(offset);
        // Count, entries and next-directory offset. Example: 10 entries take 2 + 120 + 4 = 126
        // bytes, and 0 entries take 6.
        const uint64_t size = 2 + uint64_t{entries} * kEntrySize + 4;
        directoryBytes += size;
        if (directoryBytes > input.Length() && visited.size() > 1) {
            // Directories that overlap each other again and again: stop rather than read
            // the same bytes many times over. (The first one always fits or fails below.)
            break;
        }
        if (!input.Contains(uint64_t{offset} + 2, size - 2)) {
            throw ImageException(kTIFFReadError);  // before anything is allocated
        }
        // The block holds the entries and the trailing next offset, but not the count, which was
        // read already.
        block.resize(size - 2);
        input.Read(uint64_t{offset} + 2, block.data(), block.size());
        for (uint16_t i = 0; i < entries; ++i) {
            const uint8_t* entry = block.data() + std::size_t{i} * kEntrySize;
            const uint16_t tag = input.Decode16(entry);
            TIFFField field;
            field.type = input.Decode16(entry + 2);
            field.count = input.Decode32(entry + 4);
            const uint8_t* value = entry + 8;
            // A single BYTE or SHORT sits in the first bytes of the value field, and count 0 takes
            // the same path. Everything else, such as three BYTEs or two SHORTs, is kept as one
            // 32-bit number for ReadFieldValues to split.
            if (field.count <= 1 && field.type == kByte) {
                field.value = value[0];
            } else if (field.count <= 1 && field.type == kShort) {
                field.value = input.Decode16(value);
            } else {
                field.value = input.Decode32(value);
            }
            table.emplace(tag, field);  // keeps an earlier occurrence
        }
        // The block's last four bytes hold the offset of the next directory; 0 ends the loop.
        offset = input.Decode32(block.data() + block.size() - 4);
    }
    return table;
}

// The tag's value when it is present with exactly one value.
bool FindFieldValue(const TIFFFieldTable& table, uint16_t tag, uint32_t& value)
{
    const auto it = table.find(tag);
    // A field with several values, such as an RGB file's BitsPerSample with count 3, does not
    // count as found.
    if (it == table.end() || it->second.count != 1) {
        return false;
    }
    value = it->second.value;
    return true;
}

// All values of the tag (two per RATIONAL: numerator, denominator); false when absent.
bool ReadFieldValues(TIFFInput& input, const TIFFFieldTable& table, uint16_t tag, std::vector<uint32_t>& values)
{
    values.clear();
    const auto it = table.find(tag);
    if (it == table.end()) {
        return false;
    }
    const TIFFField& field = it->second;
    // Present but empty: true with an empty vector, which callers check themselves (BitsPerSample
    // is refused below).
    if (field.count == 0) {
        return true;
    }
    const bool single = field.count == 1 && (field.type == kByte || field.type == kShort || field.type == kLong);
    if (single) {
        values.push_back(field.value);
        return true;
    }
    const bool big = input.IsBigEndian();
    // Up to four BYTEs are packed in the value field, in file order. Example: bytes 08 08 08 00
    // give 0x00080808 little-endian (shifts 0, 8, 16) or 0x08080800 big-endian (shifts 24, 16, 8),
    // so both yield 8, 8, 8.
    if (field.type == kByte && field.count <= 4) {
        for (uint32_t i = 0; i < field.count; ++i) {
            const unsigned shift = big ? 24 - 8 * i : 8 * i;
            values.push_back((field.value >> shift) & 0xFF);
        }
        return true;
    }
    // The first SHORT is the high half of the decoded number when big-endian and the low half when
    // little-endian.
    if (field.type == kShort && field.count == 2) {
        values.push_back(big ? field.value >> 16 : field.value & 0xFFFF);
        values.push_back(big ? field.value & 0xFFFF : field.value >> 16);
        return true;
    }

    // Longer lists lie elsewhere in the file, and field.value is their offset. A RATIONAL is read
    // as two LONGs.
    std::size_t width = 0;
    switch (field.type) {
    case kByte: width = 1; break;
    case kShort: width = 2; break;
    case kLong: width = 4; break;
    case kRational: width = 4; break;
    default: throw ImageException("Cannot read fields of this type");
    }
    // Example: 3 SHORTs need 6 bytes, and one RATIONAL needs 2 × 4 = 8.
    const uint64_t count = uint64_t{field.count} * (field.type == kRational ? 2 : 1);
    if (!input.Contains(field.value, count * width)) {
        throw ImageException(kTIFFReadError);  // before anything is allocated
    }
    std::vector<uint8_t> bytes;
    input.Append(field.value, count * width, bytes);
    values.reserve(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < bytes.size(); i += width) {
        const uint8_t* p = bytes.data() + i;
        values.push_back(width == 1 ? *p : width == 2 ? input.Decode16(p) : input.Decode32(p));
    }
    return true;
}

double ReadResolution(TIFFInput& input, const TIFFFieldTable& table, uint16_t tag, const char* missing)
{
    std::vector<uint32_t> values;
    // Exactly one RATIONAL is accepted: numerator, then denominator.
    if (!ReadFieldValues(input, table, tag, values) || values.size() != 2) {
        throw ImageException(missing);
    }
    // A zero denominator gives an infinite or undefined value; ReadFromTIFFFormat keeps its
    // default resolution for those.
    return static_cast<double>(values[0]) / static_cast<double>(values[1]);
}

}  // namespace

TIFFFileInfo::TIFFFileInfo(std::istream& stream)
{
    TIFFInput input(stream);
    char mark[2];
    // Checked first, so a file shorter than two bytes gets this message rather than the generic
    // read error.
    if (!input.Contains(0, 2)) {
        throw ImageException("Not a valid TIFF file");
    }
    input.Read(0, mark, 2);
    // The byte order must be known before Read16(2) and Read32(4), since both decode with it.
    if (mark[0] == 'I' && mark[1] == 'I') {
        input.SetBigEndian(false);
    } else if (mark[0] == 'M' && mark[1] == 'M') {
        input.SetBigEndian(true);
    } else {
        throw ImageException("Not a valid TIFF file");
    }
    bigEndian = input.IsBigEndian();
    if (input.Read16(2) != 42) {
        throw ImageException("Unknown TIFF version");
    }
    // A first offset of 0 gives an empty table, which then fails at the Compression check.
    const TIFFFieldTable table = ReadDirectories(input, input.Read32(4));

    if (!FindFieldValue(table, kPredictor, predictor)) {
        predictor = 1;
    }
    if (!FindFieldValue(table, kCompression, compression)) {
        throw ImageException("Cannot determine compression of this TIFF");
    }
    if (!FindFieldValue(table, kImageWidth, width) || !FindFieldValue(table, kImageLength, height) ||
        width == 0 || height == 0) {
        throw ImageException("TIFF dimensions are invalid");
    }
    if (!FindFieldValue(table, kSamplesPerPixel, samplesPerPixel)) {
        throw ImageException("File does not specify number of samples per pixel");
    }
    if (!ReadFieldValues(input, table, kBitsPerSample, bitsPerSample)) {
        throw ImageException("Cannot find information about bits per sample");
    }
    // Example: an RGB file needs SamplesPerPixel 3 and three BitsPerSample values; a packed list
    // of three SHORTs is read from its offset.
    if (bitsPerSample.empty() || bitsPerSample.size() != samplesPerPixel) {
        throw ImageException("Number of bits per sample fields does not match number of samples per pixel");
    }
    // Every depth is compared with the first, so 8, 8, 8 passes and 8, 8, 16 throws.
    if (std::any_of(bitsPerSample.begin(), bitsPerSample.end(), [this](uint32_t b) { return b != bitsPerSample[0]; })) {
        throw ImageException("Variably-sized bit-depths are not supported");
    }
    uint32_t planar = 1;
    // An absent PlanarConfiguration keeps 1, and planar 2 with a single sample has the same layout
    // as 1, so both pass.
    if (FindFieldValue(table, kPlanarConfiguration, planar) && planar == 2 && samplesPerPixel > 1) {
        // Each sample in a plane of its own: the rows would not be the pixel layout of Image.
        throw ImageException("Planar TIFF files with several samples per pixel are not supported");
    }
    if (!FindFieldValue(table, kPhotometricInterpretation, photometricInterpretation)) {
        throw ImageException("TIFF file does not contain a photometric interpretation");
    }
    if (!ReadFieldValues(input, table, kStripOffsets, stripOffsets)) {
        throw ImageException("Unable to get strip offsets");
    }
    if (!ReadFieldValues(input, table, kStripByteCounts, stripByteCounts)) {
        throw ImageException("Unable to get strip byte counts");
    }
    if (!FindFieldValue(table, kRowsPerStrip, rowsPerStrip)) {
        throw ImageException("Could not find strip information");
    }
    if (rowsPerStrip == 0) {
        throw ImageException("Invalid number of rows per strip");
    }
    if (stripOffsets.size() != stripByteCounts.size()) {
        throw ImageException("Strip offsets and strip byte counts are different sizes");
    }
    xResolution = ReadResolution(input, table, kXResolution,
                                 "This TIFF file does not contain the required x-resolution information");
    yResolution = ReadResolution(input, table, kYResolution,
                                 "This TIFF file does not contain the required y-resolution information");
    uint32_t unit = 0;
    if (!FindFieldValue(table, kResolutionUnit, unit)) {
        throw ImageException("This TIFF file does not contain the resolution unit of measurement");
    }
    // Example: 28 dots per centimetre × 2.54 gives 71.12 dots per inch. Units 1 and 2 keep the
    // ratio as read.
    if (unit == 3) {
        xResolution *= 2.54;
        yResolution *= 2.54;
    } else if (unit != 1 && unit != 2) {
        throw ImageException("Unknown unit of measurement used in TIFF file");
    }
}

uint32_t TIFFFileInfo::GetBytesPerRow() const
{
    const uint32_t bits = bitsPerSample.empty() ? 0 : bitsPerSample[0];
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
        throw ImageException("Unsupported bit-depth for this TIFF file");
    }
    const uint64_t samplesPerRow = uint64_t{samplesPerPixel} * width;  // below 2^64
    // Beyond (2^32 − 1) × 8 samples, even 1 bit each needs more than 2^32 − 1 bytes. The bound
    // also keeps samplesPerRow × 16 below 2^39 for the next line.
    if (samplesPerRow > uint64_t{UINT32_MAX} * 8) {
        throw ImageException("TIFF dimensions are invalid");  // at least 2^32 bytes
    }
    // Rounds partial bytes up. Example: 3 samples × width 1000 × 8 bits = 24000 bits gives 3000
    // bytes, and 10 one-bit samples give (10 + 7) / 8 = 2.
    const uint64_t bytes = (samplesPerRow * bits + 7) / 8;  // below 2^39
    if (bytes > UINT32_MAX) {
        throw ImageException("TIFF dimensions are invalid");
    }
    return static_cast<uint32_t>(bytes);
}

}  // namespace Pixmill
