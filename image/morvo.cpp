// Bitmap::Encode and Bitmap::Decode: raw rows and the printer's MORVO graphic format.
//
// MORVO stream:   N (2 bytes, big-endian) | N bytes: one line record per row, top first.
// Line record:    v(d) = row[d] XOR above[d] (above = zeros for the top row); byte d lies
//                 in group a = d / 64, subgroup b = (d / 8) % 8, place c = d % 8.
//                   level-1 byte: bit (7 - a) set when group a has a non-zero v
//                   per used group, in increasing a:
//                     level-2 byte: bit (7 - b) set when subgroup (a, b) has a non-zero v
//                     per used subgroup, in increasing b:
//                       level-3 byte: bit (7 - c) set when v(64a + 8b + c) is non-zero
//                       those non-zero v values, in increasing c
//                 An unchanged row is the single byte 00; a record holds at most
//                 1 + 8 + 64 + 512 = 585 bytes, since a row has at most 512 bytes.
// The encoder stops at the first record that takes the total past 65535 bytes, so a tall
// graphic costs no more than that limit's worth of rows. The decoder can stop expanding rows
// at a given one (DecodeMORVOTop): an unchanged row is one byte of data but a whole row of
// pixels, so the rows that are not wanted are walked, not built.
#include "common/exception.h"
#include "image/area_rows.h"
#include "image/bitmap.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <span>
#include <vector>

namespace Pixmill {

namespace {

constexpr std::size_t kMaxRowBytes = Bitmap::kMORVOMaxWidth / 8;
constexpr std::size_t kMaxRecordSize = 1 + 8 + 64 + kMaxRowBytes;

constexpr uint8_t TreeBit(std::size_t index) { return static_cast<uint8_t>(0x80u >> index); }

// Builds the record of `row` against `above` (both `count` bytes, count <= 512) into
// `record`; returns its length. Subgroups are exactly 8 consecutive bytes, so unchanged
// ones are skipped a word at a time.
std::size_t EncodeMORVOLine(const uint8_t* row, const uint8_t* above, std::size_t count,
                            uint8_t* record)
{
    uint8_t level1 = 0;
    std::array<uint8_t, 8> level2{};
    std::array<uint8_t, 64> level3{};
    for (std::size_t start = 0; start < count; start += 8) {
        const std::size_t length = std::min<std::size_t>(8, count - start);
        uint64_t rowWord = 0;
        uint64_t aboveWord = 0;
        std::memcpy(&rowWord, row + start, length);
        std::memcpy(&aboveWord, above + start, length);
        if (rowWord == aboveWord) {
            continue;
        }
        const std::size_t subgroup = start / 8;
        for (std::size_t c = 0; c < length; ++c) {
            if (row[start + c] != above[start + c]) {
                level3[subgroup] |= TreeBit(c);
            }
        }
        level2[subgroup / 8] |= TreeBit(subgroup % 8);
        level1 |= TreeBit(subgroup / 8);
    }

    std::size_t n = 0;
    record[n++] = level1;
    for (std::size_t a = 0; a < 8; ++a) {
        if ((level1 & TreeBit(a)) == 0) {
            continue;
        }
        record[n++] = level2[a];
        for (std::size_t b = 0; b < 8; ++b) {
            if ((level2[a] & TreeBit(b)) == 0) {
                continue;
            }
            const std::size_t subgroup = a * 8 + b;
            record[n++] = level3[subgroup];
            for (std::size_t c = 0; c < 8; ++c) {
                if ((level3[subgroup] & TreeBit(c)) == 0) {
                    continue;
                }
                const std::size_t d = subgroup * 8 + c;
                const uint8_t value = row[d] ^ above[d];
                if (value == 0) {
                    throw Kelpwood::InternalInconsistencyException("Outputting unnecessary byte");
                }
                record[n++] = value;
            }
        }
    }
    return n;
}

void CheckStream(const std::ostream& out)
{
    if (!out) {
        throw BitmapException("Unable to write bitmap data");
    }
}

void WriteMORVO(const AreaRows& rows, std::ostream& out)
{
    // The length goes in front of the records once they are all written, so the
    // stream must be able to return to where the graphic started.
    const std::ostream::pos_type start = out.tellp();
    if (start == std::ostream::pos_type(-1)) {
        throw BitmapException("Unable to write bitmap data");
    }
    const char placeholder[2] = {0, 0};
    out.write(placeholder, 2);

    if (rows.Width() > Bitmap::kMORVOMaxWidth) {
        throw BitmapException("Bitmap width exceeds supported width for MORVO compression");
    }
    const uint32_t height = rows.Height();
    if (height == 0) {
        throw BitmapException("Bitmap has no height");
    }

    const std::size_t count = rows.BytesPerRow();
    const std::array<uint8_t, kMaxRowBytes> zeros{};
    // Rows that are not read in place alternate between two buffers, so the row above
    // stays intact while the next one is built.
    std::array<std::array<uint8_t, kMaxRowBytes>, 2> buffers;
    std::array<uint8_t, kMaxRecordSize> record;
    const uint8_t* above = zeros.data();
    uint64_t total = 0;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = rows.Row(y, buffers[y % 2].data());
        const std::size_t length = EncodeMORVOLine(row, above, count, record.data());
        total += length;
        // Every row costs at least one byte, so a tall graphic would otherwise be walked
        // (and its records kept) long after the result can no longer be used.
        if (total > Bitmap::kMORVOMaxDataSize) {
            CheckStream(out);
            throw BitmapException("Unable to compress bitmap to under maximum size of 65536 bytes");
        }
        out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(length));
        above = row;
    }
    CheckStream(out);

    const std::ostream::pos_type end = out.tellp();
    const char length[2] = {static_cast<char>(total >> 8), static_cast<char>(total & 0xFF)};
    out.seekp(start);
    out.write(length, 2);
    out.seekp(end);
    CheckStream(out);
}

// The area's rows one after another, gathered into blocks so that narrow rows do not cost
// one stream write each.
void WriteRawRows(const AreaRows& rows, std::ostream& out)
{
    constexpr std::size_t kBlock = std::size_t{1} << 16;
    const std::size_t count = rows.BytesPerRow();
    std::vector<uint8_t> block(std::max(kBlock, count));
    std::size_t used = 0;
    for (uint32_t y = 0; y < rows.Height(); ++y) {
        if (block.size() - used < count) {
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(used));
            CheckStream(out);
            used = 0;
        }
        uint8_t* target = block.data() + used;
        const uint8_t* row = rows.Row(y, target);
        if (row != target) {
            std::memcpy(target, row, count);
        }
        used += count;
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(used));
    CheckStream(out);
}

// Walks the record at data[offset, size), handing each changed byte to store(d, value).
// Returns the bytes the record took, at least 1. A record that ends early or names a byte
// at or past rowBytes is invalid.
template <typename Store>
std::size_t WalkMORVOLine(const std::vector<uint8_t>& data, std::size_t offset, std::size_t rowBytes, Store&& store)
{
    std::size_t p = offset;
    const auto next = [&]() -> uint8_t {
        if (p >= data.size()) {
            throw BitmapException("MORVO data invalid");
        }
        return data[p++];
    };
    const uint8_t level1 = next();
    for (std::size_t a = 0; a < 8; ++a) {
        if ((level1 & TreeBit(a)) == 0) {
            continue;
        }
        const uint8_t level2 = next();
        for (std::size_t b = 0; b < 8; ++b) {
            if ((level2 & TreeBit(b)) == 0) {
                continue;
            }
            const uint8_t level3 = next();
            for (std::size_t c = 0; c < 8; ++c) {
                if ((level3 & TreeBit(c)) == 0) {
                    continue;
                }
                const std::size_t d = a * 64 + b * 8 + c;
                if (d >= rowBytes) {
                    throw BitmapException("MORVO data invalid");
                }
                store(d, next());
            }
        }
    }
    return p - offset;
}

// Decodes the record at `offset` into `row` (zeroed first: the changed bytes of the row).
std::size_t DecodeMORVOLine(const std::vector<uint8_t>& data, std::size_t offset, std::span<uint8_t> row)
{
    std::fill(row.begin(), row.end(), 0);
    return WalkMORVOLine(data, offset, row.size(), [row](std::size_t d, uint8_t value) { row[d] = value; });
}

// Checks the record at `offset` as DecodeMORVOLine does, without building a row.
std::size_t SkipMORVOLine(const std::vector<uint8_t>& data, std::size_t offset, std::size_t rowBytes)
{
    return WalkMORVOLine(data, offset, rowBytes, [](std::size_t, uint8_t) {});
}

// The first `keep` rows; the records after them are only checked, so what they cost follows
// their own length, not the rows they stand for.
Bitmap ReadMORVO(const std::vector<uint8_t>& data, uint32_t width, uint32_t keep)
{
    // Every record adds a whole row, so the width and the data size bound the result:
    // at most 65535 rows of 512 bytes.
    if (width > Bitmap::kMORVOMaxWidth) {
        throw BitmapException("Bitmap width exceeds supported width for MORVO compression");
    }
    if (data.size() > Bitmap::kMORVOMaxDataSize) {
        throw BitmapException("MORVO data invalid");
    }
    Bitmap result(width, 0);
    const std::size_t rowBytes = result.GetBytesPerRow();
    // All records are checked first, so the rows kept are known and their room is taken
    // once (at most 65535 rows of 512 bytes), never grown and copied row by row.
    std::size_t records = 0;
    for (std::size_t p = 0; p < data.size(); ++records) {
        p += SkipMORVOLine(data, p, rowBytes);
    }
    const std::size_t rows = std::min<std::size_t>(records, keep);
    result.Reserve(rows * rowBytes);
    std::array<uint8_t, kMaxRowBytes> changes;
    const std::span<uint8_t> row(changes.data(), rowBytes);
    for (std::size_t p = 0, kept = 0; kept < rows; ++kept) {
        p += DecodeMORVOLine(data, p, row);
        result.AppendXORRow(std::span<const uint8_t>(row));
    }
    return result;
}

}  // namespace

void Bitmap::Encode(BitmapFormat format, std::ostream& out) const
{
    switch (format) {
    case BitmapFormat::Raw:
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        CheckStream(out);
        return;
    case BitmapFormat::MORVO:
        WriteMORVO(AreaRows(*this), out);
        return;
    }
    throw BitmapException("Unknown bitmap format specified");
}

void Bitmap::Encode(BitmapFormat format, std::ostream& out, const Rectangle& area) const
{
    if (format != BitmapFormat::Raw && format != BitmapFormat::MORVO) {
        throw BitmapException("Unknown bitmap format specified");
    }
    AreaRows::CheckArea(*this, area);
    const AreaRows rows(*this, area);
    if (format == BitmapFormat::Raw) {
        WriteRawRows(rows, out);
    } else {
        WriteMORVO(rows, out);
    }
}

Bitmap Bitmap::Decode(const std::vector<uint8_t>& encoded, uint32_t width_, uint32_t height_,
                      BitmapFormat format)
{
    switch (format) {
    case BitmapFormat::Raw:
        return Bitmap(encoded, width_, height_);
    case BitmapFormat::MORVO:
        return ReadMORVO(encoded, width_, UINT32_MAX);
    }
    throw BitmapException("Unknown compression format specified");
}

Bitmap Bitmap::DecodeMORVOTop(const std::vector<uint8_t>& records, uint32_t width_, uint32_t rows)
{
    return ReadMORVO(records, width_, rows);
}

}  // namespace Pixmill
