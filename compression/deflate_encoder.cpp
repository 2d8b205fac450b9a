// Raw Deflate encoding: one final block with the fixed Huffman code, in which runs of a
// repeated byte become a literal and a match of distance 1.

#include <algorithm>
#include <array>

#include "compression/bit_writer.h"
#include "compression/byte_source.h"
#include "compression/deflate.h"
#include "compression/deflate_tables.h"
#include "compression/exceptions.h"

namespace Pressling {

namespace {

// A run is one literal followed by a match of at most 256 bytes, 257 bytes in all; the next
// equal byte starts a new run.
constexpr uint32_t kMaxRun = 257;

template <size_t N>
std::pair<BitSequence, BitSequence> EncodeWith(uint32_t value, const std::array<uint16_t, N>& bases,
                                               uint32_t firstSymbol, const HuffmanTable& table,
                                               const ExtraBitsCode* codes, size_t codeCount)
{
    if (value < bases.front()) {
        throw CompressionException("Value is too small for this table");
    }
    if (value >= bases.back()) {
        throw CompressionException("Value is too large for this table");
    }
    const size_t k = static_cast<size_t>(std::upper_bound(bases.begin(), bases.end(), value) - bases.begin()) - 1;
    if (k >= codeCount) {
        throw CompressionException("Internal error: extra bits map is invalid");
    }
    const BitSequence& code = table.GetCode(firstSymbol + static_cast<uint32_t>(k));
    return {code, BitSequence(value - bases[k], codes[k].extraBits)};
}

// What the encoder writes, ready for the LSB-first writer: Huffman codes are reversed once
// here instead of bit by bit for every byte.
struct FixedCodes {
    std::array<BitSequence, 256> literals;
    // Match of length 3 to 256 at distance 1: length code, extra bits and the distance code
    // (five 0 bits) in one field of at most 8 + 5 + 5 bits.
    std::array<BitSequence, 257> runMatches;
    BitSequence endOfBlock;

    FixedCodes()
    {
        const HuffmanTable& table = FixedLiteralTable();
        for (uint32_t c = 0; c < 256; ++c) {
            literals[c] = Reversed(table.GetCode(c));
        }
        const auto [distanceCode, distanceExtra] = EncodeDistance(1);
        const BitSequence distance = Reversed(distanceCode);
        for (uint32_t length = 3; length <= 256; ++length) {
            const auto [code, extra] = EncodeLength(length);
            BitSequence field = Reversed(code);
            field = Append(field, extra);
            field = Append(field, distance);
            field = Append(field, distanceExtra);
            runMatches[length] = field;
        }
        endOfBlock = Reversed(table.GetCode(kEndOfBlockSymbol));
    }

    static BitSequence Reversed(const BitSequence& code)
    {
        return BitSequence(ReverseBits(code.value, code.length), code.length);
    }
    // `later` written after `first` in the LSB-first stream.
    static BitSequence Append(const BitSequence& first, const BitSequence& later)
    {
        return BitSequence(first.value | (later.value << first.length), first.length + later.length);
    }
};

const FixedCodes& Codes()
{
    static const FixedCodes codes;
    return codes;
}

}  // namespace

std::pair<BitSequence, BitSequence> EncodeLength(uint32_t length)
{
    return EncodeWith(length, LengthBases, kFirstLengthSymbol, FixedLiteralTable(), LengthCodes.data(),
                      LengthCodes.size());
}

std::pair<BitSequence, BitSequence> EncodeDistance(uint32_t distance)
{
    return EncodeWith(distance, DistanceBases, 0, FixedDistanceTable(), DistanceCodes.data(),
                      DistanceCodes.size());
}

void DeflateCompression::Compress(std::istream& input, std::ostream& output)
{
    const FixedCodes& codes = Codes();
    DeflateStreamBitWriter writer(output);
    writer.WriteBits(BitSequence(1, 1));  // final block
    writer.WriteBits(BitSequence(1, 2));  // fixed Huffman codes

    if (input.good()) {
        ByteSource source(*input.rdbuf());
        uint8_t c;
        while (source.Next(c)) {
            // The following equal bytes, looked at before they are taken.
            uint32_t run = 1;
            while (run < kMaxRun && (source.Available() > 0 || source.Refill()) && *source.Cursor() == c) {
                source.SetCursor(source.Cursor() + 1);
                ++run;
            }
            writer.WriteBits(codes.literals[c]);
            if (run <= 3) {
                for (uint32_t i = 1; i < run; ++i) {
                    writer.WriteBits(codes.literals[c]);
                }
            } else {
                writer.WriteBits(codes.runMatches[run - 1]);
            }
        }
    }
    writer.WriteBits(codes.endOfBlock);
}

}  // namespace Pressling
