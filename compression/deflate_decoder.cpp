// Raw Deflate decoding.
//
// Two loops decode the same blocks. The careful one takes input bytes only as it needs them
// and checks everything, so it produces every error at the point where a bit-by-bit reader
// would; it runs near the end of the available input, near the output limit, and for every
// symbol the fast loop declines. The fast loop reads 64 bits at a time and writes straight
// into the output window; it handles only well-formed symbols with room on both sides and
// hands anything unusual back, untouched, to the careful loop.

#include <algorithm>
#include <array>
#include <cstring>
#include <istream>
#include <string>

#include "compression/back_reference.h"
#include "compression/byte_source.h"
#include "compression/deflate.h"
#include "compression/deflate_tables.h"
#include "compression/exceptions.h"
#include "compression/huffman_table.h"
#include "compression/rolling_output_buffer.h"
#include "compression/word_load.h"

namespace Pressling {

namespace {

constexpr uint32_t kWindowSize = 32768;
constexpr uint32_t kMaxMatch = 258;
constexpr uint32_t kLengthSymbols = 29;    // 257 to 285
constexpr uint32_t kDistanceSymbols = 30;  // 0 to 29

constexpr const char* kFieldEnd = "Unexpected end of stream encountered while reading bit sequence";
constexpr const char* kCodeEnd = "Unexpected end of stream encountered while reading Huffman code";

// Order in which a dynamic block lists the code-length code lengths.
constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                      11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr uint64_t LowBits(unsigned n)
{
    return (uint64_t{1} << n) - 1;
}

class Inflater {
public:
    Inflater(std::istream& input, RollingOutputBuffer& window)
        : input_(input), source_(*input.rdbuf()), window_(window)
    {
    }

    void Run();

private:
    // Careful input: LSB-first, whole bytes taken only when the next field or code needs
    // them, so fewer than 8 bits stay loaded after every field and code, and bits_ holds no
    // set bit above count_.
    bool Pull()
    {
        uint8_t byte;
        if (!source_.Next(byte)) {
            return false;
        }
        bits_ |= uint64_t{byte} << count_;
        count_ += 8;
        return true;
    }
    void Drop(unsigned n)
    {
        bits_ >>= n;
        count_ -= n;
    }
    uint32_t Field(unsigned n)
    {
        while (count_ < n) {
            if (!Pull()) {
                throw IOException(kFieldEnd);
            }
        }
        const uint32_t value = static_cast<uint32_t>(bits_ & LowBits(n));
        Drop(n);
        return value;
    }
    uint32_t Symbol(const HuffmanTable& table);

    void StoredBlock();
    void DynamicBlock();
    void ReadCodeLengths(const HuffmanTable& codeLengthTable, uint8_t* lengths, uint32_t size);
    void InflateBlock(const HuffmanTable& literals, const HuffmanTable& distances);
    // True when the block's end-of-block symbol was decoded.
    bool FastLoop(const HuffmanTable& literals, const HuffmanTable& distances);

    std::istream& input_;
    ByteSource source_;
    RollingOutputBuffer& window_;
    uint64_t bits_ = 0;
    unsigned count_ = 0;
};

uint32_t Inflater::Symbol(const HuffmanTable& table)
{
    // Missing bits read as zeros: a code found among the bits already loaded is the real one
    // (no code is the prefix of another), otherwise one more byte is needed.
    for (;;) {
        const uint32_t entry = table.Decode(bits_);
        const uint32_t length = HuffmanTable::EntryLength(entry);
        if (length != 0 && length <= count_) {
            Drop(length);
            return HuffmanTable::EntrySymbol(entry);
        }
        if (count_ >= table.MaxBits()) {
            // The next MaxBits() bits start no code. Read bit by bit, that shows once one
            // more bit has arrived; without it the input simply ended inside the code.
            if (count_ > table.MaxBits() || Pull()) {
                throw DecompressionException("Code too large for this table");
            }
            throw IOException(kCodeEnd);
        }
        if (!Pull()) {
            throw IOException(kCodeEnd);
        }
    }
}

void Inflater::Run()
{
    bool final = false;
    while (!final) {
        final = Field(1) != 0;
        switch (Field(2)) {
        case 0:
            StoredBlock();
            break;
        case 1:
            InflateBlock(FixedLiteralTable(), FixedDistanceTable());
            break;
        case 2:
            DynamicBlock();
            break;
        default:
            throw DecompressionException("Encountered reserved block");
        }
    }
    // Fewer than 8 bits are left: the rest of the last byte, which counts as read.
}

void Inflater::StoredBlock()
{
    Drop(count_ % 8);
    const uint32_t length = Field(16);
    const uint32_t complement = Field(16);
    if ((length ^ 0xFFFFu) != complement) {
        throw DecompressionException("Error reading length of uncompressed data");
    }
    // The stored bytes are read through the stream itself; the bit input holds nothing now.
    source_.Commit();
    char chunk[4096];
    uint32_t done = 0;
    while (done < length) {
        const uint32_t want = std::min<uint32_t>(length - done, sizeof chunk);
        input_.read(chunk, want);
        const auto got = static_cast<uint32_t>(input_.gcount());
        window_.Write(reinterpret_cast<const uint8_t*>(chunk), got);
        done += got;
        if (got < want) {
            throw DecompressionException("Stream ended early, read " + std::to_string(done) + " of " +
                                         std::to_string(length) + " bytes");
        }
    }
    source_.Acquire();
}

void Inflater::DynamicBlock()
{
    const uint32_t literalCount = Field(5) + 257;
    const uint32_t distanceCount = Field(5) + 1;
    const uint32_t codeLengthCount = Field(4) + 4;
    std::array<uint8_t, 19> codeLengthLengths{};
    for (uint32_t i = 0; i < codeLengthCount; ++i) {
        codeLengthLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(Field(3));
    }
    const HuffmanTable codeLengthTable = HuffmanTable::FromCodeLengths(codeLengthLengths);
    // The literal/length and distance lengths form one sequence: a run may cross from one into
    // the other.
    std::array<uint8_t, 288 + 32> lengths{};
    ReadCodeLengths(codeLengthTable, lengths.data(), literalCount + distanceCount);
    const HuffmanTable literals = LiteralTable(HuffmanTable::FromCodeLengths({lengths.data(), literalCount}));
    const HuffmanTable distances =
        DistanceTable(HuffmanTable::FromCodeLengths({lengths.data() + literalCount, distanceCount}));
    InflateBlock(literals, distances);
}

void Inflater::ReadCodeLengths(const HuffmanTable& codeLengthTable, uint8_t* lengths, uint32_t size)
{
    uint32_t i = 0;
    while (i < size) {
        const uint32_t symbol = Symbol(codeLengthTable);
        if (symbol < 16) {
            lengths[i++] = static_cast<uint8_t>(symbol);
        } else if (symbol == 16) {
            if (i == 0) {
                throw DecompressionException("No codes to repeat");
            }
            const uint32_t run = Field(2) + 3;
            if (i + run > size) {
                throw DecompressionException("Repetition goes past the end of the table!");
            }
            std::fill_n(lengths + i, run, lengths[i - 1]);
            i += run;
        } else {
            const uint32_t run = symbol == 17 ? Field(3) + 3 : Field(7) + 11;
            const uint32_t n = std::min(run, size - i);
            std::fill_n(lengths + i, n, uint8_t{0});
            i += n;
        }
    }
}

void Inflater::InflateBlock(const HuffmanTable& literals, const HuffmanTable& distances)
{
    for (;;) {
        if (FastLoop(literals, distances)) {
            return;
        }
        const uint32_t symbol = Symbol(literals);
        if (symbol < 256) {
            window_.Put(static_cast<uint8_t>(symbol));
            continue;
        }
        if (symbol == kEndOfBlockSymbol) {
            return;
        }
        if (symbol - kFirstLengthSymbol >= kLengthSymbols) {
            continue;  // 286 and 287 mean nothing; they are passed over
        }
        const ExtraBitsCode& lengthCode = LengthCodes[symbol - kFirstLengthSymbol];
        const uint32_t length = lengthCode.base + Field(lengthCode.extraBits);
        const uint32_t distanceSymbol = Symbol(distances);
        if (distanceSymbol >= kDistanceSymbols) {
            throw DecompressionException("Unknown distance code");
        }
        const ExtraBitsCode& distanceCode = DistanceCodes[distanceSymbol];
        const uint32_t distance = distanceCode.base + Field(distanceCode.extraBits);
        window_.Copy(distance, length);
    }
}

bool Inflater::FastLoop(const HuffmanTable& literalTable, const HuffmanTable& distanceTable)
{
    // One refill gives at least 56 bits: enough for the longest symbol with everything that
    // follows it (15 + 5 + 15 + 13 bits), or for three literals of at most 15 bits.
    const uint8_t* in = source_.Cursor();
    const uint8_t* const inEnd = source_.End();
    if (inEnd - in < 8) {
        return false;
    }
    const uint8_t* const inLast = inEnd - 8;
    const RollingOutputBuffer::Span span = window_.Open(kMaxMatch);
    uint8_t* out = span.cursor;
    if (span.end - out < static_cast<ptrdiff_t>(kMaxMatch)) {
        return false;
    }
    uint8_t* const outLast = span.end - kMaxMatch;
    const HuffmanTable::View literals = literalTable.GetView();
    const HuffmanTable::View distances = distanceTable.GetView();
    uint64_t bits = bits_;
    unsigned count = count_;
    // A resolved entry's low 6 bits are its code length (the link flag is clear), so it is
    // the shift itself: one step less between one symbol and the next.
    const auto takeCode = [&bits, &count](uint32_t entry) {
        bits >>= entry & 63;
        count -= HuffmanTable::EntryLength(entry);
    };
    const auto literal = [](uint32_t entry) { return static_cast<uint8_t>(HuffmanTable::EntrySymbol(entry)); };
    bool ended = false;

    while (out <= outLast && in <= inLast) {
        // Whole bytes that do not fit land partly above `count`; they are the same bits the
        // next refill puts there, so OR-ing them in again changes nothing.
        bits |= LoadLittleEndian64(in) << count;
        in += (63 - count) >> 3;
        count |= 56;

        uint32_t entry = literals.Primary(bits);
        if (HuffmanTable::IsLiteral(entry)) {
            // Literals tend to come in runs; up to three are taken per refill.
            takeCode(entry);
            *out++ = literal(entry);
            entry = literals.Primary(bits);
            if (!HuffmanTable::IsLiteral(entry)) {
                continue;
            }
            takeCode(entry);
            *out++ = literal(entry);
            entry = literals.Primary(bits);
            if (!HuffmanTable::IsLiteral(entry)) {
                continue;
            }
            takeCode(entry);
            *out++ = literal(entry);
            continue;
        }
        entry = literals.Resolve(entry, bits);
        const uint32_t symbol = HuffmanTable::EntrySymbol(entry);
        if (symbol - kFirstLengthSymbol >= kLengthSymbols || HuffmanTable::EntryLength(entry) == 0) {
            // The rare symbols: a literal with a long code, the end of the block, 286 and 287,
            // or bits that start no code (the careful loop reports those).
            if (HuffmanTable::EntryLength(entry) == 0) {
                break;
            }
            takeCode(entry);
            if (symbol < 256) {
                *out++ = static_cast<uint8_t>(symbol);
            } else if (symbol == kEndOfBlockSymbol) {
                ended = true;
                break;
            }
            continue;
        }
        // A match. Its code and extra bits, then the distance's, in one go each.
        const uint64_t symbolBits = bits;
        const unsigned symbolCount = count;
        unsigned codeLength = HuffmanTable::EntryLength(entry);
        unsigned extraBits = HuffmanTable::EntryExtraBits(entry);
        const uint32_t matchLength = LengthCodes[symbol - kFirstLengthSymbol].base +
                                     static_cast<uint32_t>((bits >> codeLength) & LowBits(extraBits));
        bits >>= codeLength + extraBits;
        count -= codeLength + extraBits;

        entry = distances.Decode(bits);
        const uint32_t distanceSymbol = HuffmanTable::EntrySymbol(entry);
        if (HuffmanTable::EntryLength(entry) == 0 || distanceSymbol >= kDistanceSymbols) {
            bits = symbolBits;  // the careful loop reports it
            count = symbolCount;
            break;
        }
        codeLength = HuffmanTable::EntryLength(entry);
        extraBits = HuffmanTable::EntryExtraBits(entry);
        const uint32_t distance = DistanceCodes[distanceSymbol].base +
                                  static_cast<uint32_t>((bits >> codeLength) & LowBits(extraBits));
        bits >>= codeLength + extraBits;
        count -= codeLength + extraBits;

        if (distance > static_cast<size_t>(out - span.begin) || distance > span.windowSize) {
            bits = symbolBits;
            count = symbolCount;
            break;
        }
        CopyBackReference(out, distance, matchLength);
        out += matchLength;
    }

    // Give back the whole bytes loaded but not used; they belong to the current get area.
    in -= count >> 3;
    count &= 7;
    bits_ = bits & LowBits(count);
    count_ = count;
    source_.SetCursor(in);
    window_.Close(out);
    return ended;
}

// Output: an output stream or a byte vector (RollingOutputBuffer).
template <typename Output>
void Inflate(std::istream& input, Output& output, uint64_t limit)
{
    RollingOutputBuffer window(kWindowSize, output, limit);
    Inflater(input, window).Run();
}

}  // namespace

void DeflateCompression::Decompress(std::istream& input, std::ostream& output)
{
    Inflate(input, output, maxOutput_);
}

void DeflateCompression::DecompressInto(std::istream& input, std::vector<uint8_t>& output)
{
    Inflate(input, output, maxOutput_);
}

}  // namespace Pressling
