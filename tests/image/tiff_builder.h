// Builds TIFF files byte by byte for the reader's tests, in either byte order, so that each
// case can hold exactly the fields, values and strips it needs (also wrong ones).
//
// Layout of Build(): the 8-byte header, the strips in order, then each directory followed
// by the values that do not fit in its entries. Unless set by hand, directory 0 gets
// StripOffsets and StripByteCounts (LONGs) for the strips added. Values fit in an entry
// when they take at most 4 bytes, and stand there left-justified.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace PixmillTest {

enum TIFFType : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5 };

class TIFFBuilder {
public:
    explicit TIFFBuilder(bool bigEndian = false) : bigEndian_(bigEndian), directories_(1) {}

    // A baseline file: width, height, bits (for each sample), samples, compression,
    // photometric 1, rows per strip (0: the height), resolution 96/1 in inches.
    static TIFFBuilder Baseline(uint32_t width, uint32_t height, uint32_t bits, uint32_t samples,
                                uint32_t compression, bool bigEndian = false, uint32_t rowsPerStrip = 0)
    {
        TIFFBuilder b(bigEndian);
        b.Set(256, kLong, {width});
        b.Set(257, kLong, {height});
        b.Set(258, kShort, std::vector<uint32_t>(samples, bits));
        b.Set(259, kShort, {compression});
        b.Set(262, kShort, {1});
        b.Set(277, kShort, {samples});
        b.Set(278, kLong, {rowsPerStrip == 0 ? height : rowsPerStrip});
        b.Set(282, kRational, {96, 1});
        b.Set(283, kRational, {96, 1});
        b.Set(296, kShort, {2});
        return b;
    }

    // Values of a field in directory `directory` (RATIONALs as numerator, denominator pairs).
    TIFFBuilder& Set(uint16_t tag, uint16_t type, std::vector<uint32_t> values, std::size_t directory = 0)
    {
        Directory(directory).fields[tag] = Field{type, std::move(values), std::nullopt, 0};
        return *this;
    }
    // An entry written exactly as given: type, count and the value field, nothing else.
    TIFFBuilder& SetRaw(uint16_t tag, uint16_t type, uint32_t count, uint32_t valueField, std::size_t directory = 0)
    {
        Directory(directory).fields[tag] = Field{type, {}, count, valueField};
        return *this;
    }
    TIFFBuilder& Remove(uint16_t tag, std::size_t directory = 0)
    {
        Directory(directory).fields.erase(tag);
        return *this;
    }
    TIFFBuilder& Strip(const std::vector<uint8_t>& bytes)
    {
        strips_.push_back(bytes);
        return *this;
    }
    // The last directory's next offset points back at directory `target` (a loop).
    TIFFBuilder& LoopTo(std::size_t target)
    {
        loopTo_ = target;
        return *this;
    }

    std::string Build() const
    {
        std::string out = bigEndian_ ? "MM" : "II";
        Put16(out, 42);
        Put32(out, 8);
        std::vector<uint32_t> offsets, counts;
        for (const auto& strip : strips_) {
            offsets.push_back(static_cast<uint32_t>(out.size()));
            counts.push_back(static_cast<uint32_t>(strip.size()));
            out.append(strip.begin(), strip.end());
        }
        std::vector<Dir> dirs = directories_;
        if (!strips_.empty()) {
            dirs[0].fields.try_emplace(273, Field{kLong, offsets, std::nullopt, 0});
            dirs[0].fields.try_emplace(279, Field{kLong, counts, std::nullopt, 0});
        }
        // Directory offsets: each directory's size is known before it is written.
        std::vector<uint32_t> at;
        uint32_t position = static_cast<uint32_t>(out.size());
        for (const auto& d : dirs) {
            position += position % 2;  // word boundary, as TIFF asks
            at.push_back(position);
            position += static_cast<uint32_t>(2 + 12 * d.fields.size() + 4 + ExtraSize(d));
        }
        WriteAt(out, 4, at[0]);
        for (std::size_t i = 0; i < dirs.size(); ++i) {
            if (out.size() % 2 != 0) {
                out.push_back('\0');
            }
            std::string extra;
            const uint32_t extraAt = at[i] + static_cast<uint32_t>(2 + 12 * dirs[i].fields.size() + 4);
            Put16(out, static_cast<uint16_t>(dirs[i].fields.size()));
            for (const auto& [tag, field] : dirs[i].fields) {
                Put16(out, tag);
                Put16(out, field.type);
                if (field.rawCount) {
                    Put32(out, *field.rawCount);
                    Put32(out, field.rawValue);
                    continue;
                }
                const std::size_t size = ElementSize(field.type);
                const uint32_t count = static_cast<uint32_t>(field.type == kRational ? field.values.size() / 2 : field.values.size());
                Put32(out, count);
                std::string bytes;
                for (const uint32_t v : field.values) {
                    PutSized(bytes, v, field.type == kRational ? 4 : size);
                }
                if (bytes.size() <= 4) {
                    bytes.resize(4, '\0');
                    out += bytes;
                } else {
                    Put32(out, extraAt + static_cast<uint32_t>(extra.size()));
                    extra += bytes;
                }
            }
            const bool last = i + 1 == dirs.size();
            Put32(out, !last ? at[i + 1] : loopTo_ ? at[*loopTo_] : 0);
            out += extra;
        }
        return out;
    }

    // Adds an empty directory after the last one and returns its number.
    std::size_t AddDirectory()
    {
        directories_.emplace_back();
        return directories_.size() - 1;
    }

private:
    struct Field {
        uint16_t type;
        std::vector<uint32_t> values;
        std::optional<uint32_t> rawCount;
        uint32_t rawValue;
    };
    struct Dir {
        std::map<uint16_t, Field> fields;
    };

    Dir& Directory(std::size_t i)
    {
        while (directories_.size() <= i) {
            directories_.emplace_back();
        }
        return directories_[i];
    }

    static std::size_t ElementSize(uint16_t type)
    {
        switch (type) {
        case kByte: case kAscii: case 6: case 7: return 1;
        case kShort: case 8: return 2;
        case kRational: case 10: case 12: return 8;
        default: return 4;
        }
    }
    static std::size_t ExtraSize(const Dir& d)
    {
        std::size_t total = 0;
        for (const auto& [tag, field] : d.fields) {
            const std::size_t size = field.rawCount ? 0
                                     : field.type == kRational ? field.values.size() * 4
                                                               : field.values.size() * ElementSize(field.type);
            total += size > 4 ? size : 0;
        }
        return total;
    }
    void PutSized(std::string& out, uint32_t v, std::size_t size) const
    {
        for (std::size_t i = 0; i < size; ++i) {
            const std::size_t shift = bigEndian_ ? 8 * (size - 1 - i) : 8 * i;
            out.push_back(static_cast<char>(shift < 32 ? (v >> shift) & 0xFF : 0));
        }
    }
    void Put16(std::string& out, uint16_t v) const { PutSized(out, v, 2); }
    void Put32(std::string& out, uint32_t v) const { PutSized(out, v, 4); }
    void WriteAt(std::string& out, std::size_t at, uint32_t v) const
    {
        std::string bytes;
        Put32(bytes, v);
        out.replace(at, 4, bytes);
    }

    bool bigEndian_;
    std::vector<Dir> directories_;
    std::vector<std::vector<uint8_t>> strips_;
    std::optional<std::size_t> loopTo_;
};

}  // namespace PixmillTest
