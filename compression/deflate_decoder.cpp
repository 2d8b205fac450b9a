// Raw Deflate decoding.
//
// Two loops decode the same blocks. The careful one takes input bytes only as it needs them
// and checks everything, so it produces every error at the point where a bit-by-bit reader
// would; it runs near the end of the available input, near the output limit, and for every
// symbol the fast loop declines. The fast loop reads 64 bits at a time, decodes each symbol
// with everything that follows it from one lookup of the block's fast tables
// (inflate_fast_table.h) and writes straight into the output window; it handles only
// well-formed symbols with room on both sides and hands anything unusual back, untouched, to
// the careful loop. The careful loop reads the fast tables too where their entries are
// ordinary; the full Huffman tables, which know every code's symbol, are built only for a
// block in which it meets anything else.

#include <algorithm>
#include <array>
#include <cstring>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "compression/back_reference.h"
#include "compression/byte_source.h"
#include "compression/deflate.h"
#include "compression/deflate_tables.h"
#include "compression/exceptions.h"
#include "compression/huffman_table.h"
#include "compression/inflate_fast_table.h"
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
    // The careful loop's use of a fast table: the entry of the next symbol, its code taken
    // (its extra bits not), or kNoEntry where the entry is exceptional (other than the end
    // of the block) and the full table must decode the symbol.
    static constexpr uint32_t kNoEntry = 0;
    template <typename Table>
    uint32_t CarefulEntry(const Table& table);

    void StoredBlock();
    void DynamicBlock();
    void ReadCodeLengths(const HuffmanTable& codeLengthTable, uint8_t* lengths, uint32_t size);
    // A block's table for the careful loop, built the first time that loop needs it: most
    // blocks are decoded by the fast loop alone. Its lengths were checked when the block
    // began, so building it raises nothing.
    class CarefulTable {
    public:
        explicit CarefulTable(const HuffmanTable& table) : table_(&table) {}
        explicit CarefulTable(std::span<const uint8_t> lengths) : lengths_(lengths) {}
        const HuffmanTable& Get()
        {
            if (table_ == nullptr) {
                table_ = &built_.emplace(HuffmanTable::FromCodeLengths(lengths_));
            }
            return *table_;
        }

    private:
        const HuffmanTable* table_ = nullptr;
        std::span<const uint8_t> lengths_;
        std::optional<HuffmanTable> built_;
    };
    // The block's codes, for both loops.
    struct Codes {
        CarefulTable literals;
        CarefulTable distances;
        const InflateLiteralTable& fastLiterals;
        const InflateDistanceTable& fastDistances;
    };
    void InflateBlock(Codes codes);
    // Decodes symbols while they are ordinary and both input and output are far from their
    // ends, and leaves everything else to the careful loop.
    enum class Stop {
        kEndOfBlock,  // the block's end was decoded
        kOutputSpan,  // the output span is used up; the next one may have room again
        kCareful,     // the next symbol is for the careful loop
    };
    Stop FastLoop(const InflateLiteralTable& literals, const InflateDistanceTable& distances);

    std::istream& input_;
    ByteSource source_;
    RollingOutputBuffer& window_;
    uint64_t bits_ = 0;
    unsigned count_ = 0;
    // A dynamic block's fast tables, built anew for each; tens of kilobytes, so not on the
    // stack.
    struct FastTables {
        InflateLiteralTable literals;
        InflateDistanceTable distances;
    };
    std::unique_ptr<FastTables> fast_;
};

// The fixed code's fast tables, built once.
const InflateLiteralTable& FixedFastLiterals()
{
    static const InflateLiteralTable table = [] {
        std::array<uint8_t, 288> lengths{};
        for (uint32_t s = 0; s < lengths.size(); ++s) {
            lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        }
        InflateLiteralTable t;
        t.Build(InflateAlphabet::kLiteralLength, lengths);
        return t;
    }();
    return table;
}

const InflateDistanceTable& FixedFastDistances()
{
    static const InflateDistanceTable table = [] {
        std::array<uint8_t, kDistanceSymbols> lengths{};
        lengths.fill(5);
        InflateDistanceTable t;
        t.Build(InflateAlphabet::kDistance, lengths);
        return t;
    }();
    return table;
}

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
            InflateBlock({CarefulTable(FixedLiteralTable()), CarefulTable(FixedDistanceTable()), FixedFastLiterals(),
                          FixedFastDistances()});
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
    const std::span<const uint8_t> literalLengths(lengths.data(), literalCount);
    const std::span<const uint8_t> distanceLengths(lengths.data() + literalCount, distanceCount);
    HuffmanTable::CheckCodeLengths(literalLengths);
    HuffmanTable::CheckCodeLengths(distanceLengths);
    if (!fast_) {
        fast_.reset(new FastTables);  // filled by Build; no need to clear it first
    }
    fast_->literals.Build(InflateAlphabet::kLiteralLength, literalLengths);
    fast_->distances.Build(InflateAlphabet::kDistance, distanceLengths);
    InflateBlock({CarefulTable(literalLengths), CarefulTable(distanceLengths), fast_->literals, fast_->distances});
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

void Inflater::InflateBlock(Codes codes)
{
    using namespace InflateEntry;
    for (;;) {
        const Stop stop = FastLoop(codes.fastLiterals, codes.fastDistances);
        if (stop == Stop::kEndOfBlock) {
            return;
        }
        if (stop == Stop::kOutputSpan) {
            continue;
        }
        // One symbol, with the fast tables where their entries are ordinary, else with the
        // full ones.
        uint32_t length;
        const uint32_t entry = CarefulEntry(codes.fastLiterals);
        if (entry & kLiteral) {
            window_.Put(static_cast<uint8_t>(Value(entry)));
            continue;
        }
        if (entry & kEndOfBlock) {
            return;
        }
        if (entry != kNoEntry) {
            length = Value(entry) + Field(Shift(entry) - CodeLength(entry));
        } else {
            const uint32_t symbol = Symbol(codes.literals.Get());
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
            length = lengthCode.base + Field(lengthCode.extraBits);
        }
        uint32_t distance;
        const uint32_t distanceEntry = CarefulEntry(codes.fastDistances);
        if (distanceEntry != kNoEntry) {
            distance = Value(distanceEntry) + Field(Shift(distanceEntry) - CodeLength(distanceEntry));
        } else {
            const uint32_t distanceSymbol = Symbol(codes.distances.Get());
            if (distanceSymbol >= kDistanceSymbols) {
                throw DecompressionException("Unknown distance code");
            }
            const ExtraBitsCode& distanceCode = DistanceCodes[distanceSymbol];
            distance = distanceCode.base + Field(distanceCode.extraBits);
        }
        window_.Copy(distance, length);
    }
}

template <typename Table>
uint32_t Inflater::CarefulEntry(const Table& table)
{
    using namespace InflateEntry;
    // As Symbol() does: missing bits read as zeros, and a code found among the bits already
    // loaded is the real one; otherwise one more byte is needed. Where the entry says nothing
    // useful (perhaps only for want of bits), the full table decides.
    for (;;) {
        uint32_t entry = table.Lookup(bits_);
        if (entry & kSubtable) {
            entry = table.Resolve(entry, bits_);
        }
        if ((entry & (kExceptional | kEndOfBlock)) == kExceptional) {
            return kNoEntry;
        }
        const uint32_t codeLength = (entry & (kLiteral | kEndOfBlock)) != 0 ? Shift(entry) : CodeLength(entry);
        if (codeLength <= count_) {
            Drop(codeLength);
            return entry;
        }
        if (!Pull()) {
            throw IOException(kCodeEnd);
        }
    }
}

Inflater::Stop Inflater::FastLoop(const InflateLiteralTable& literals, const InflateDistanceTable& distances)
{
    using namespace InflateEntry;
    // A refill leaves at least 56 bits: enough for three literals (the first of them perhaps
    // with a code of 15 bits, the others found by one lookup) and the next lookup's 11 bits,
    // or for a match with the longest codes (15 + 5 + 15 + 13 bits).
    static_assert(15 + 2 * 11 + 11 <= 56 && 15 + 5 + 15 + 13 <= 56, "a pass's codes fit in one refill");
    // Deflate distances reach 32768 bytes back at most: within the window.
    static_assert(kWindowSize >= 32768, "every distance is within the window");
    // A pass refills twice at most, taking 7 bytes and looking at 8 each time.
    constexpr ptrdiff_t kPassInput = 16;
    const uint8_t* in = source_.Cursor();
    const uint8_t* const inEnd = source_.End();
    if (inEnd - in < kPassInput) {
        return Stop::kCareful;
    }
    const uint8_t* const inLast = inEnd - kPassInput;
    // A pass writes three literals and one match at most.
    constexpr ptrdiff_t kPassOutput = kMaxMatch + 3;
    const RollingOutputBuffer::Span span = window_.Open(kPassOutput);
    uint8_t* out = span.cursor;
    if (span.end - out < kPassOutput) {
        return Stop::kCareful;
    }
    uint8_t* const outLast = span.end - kPassOutput;
    uint64_t bits = bits_;
    // The bits loaded are the low 6 bits of `count`: taking a symbol subtracts its whole
    // entry, whose low 6 bits are its shift and bits 6 and 7 clear, and leaves the higher
    // bits of `count` meaningless. One instruction less per symbol.
    uint32_t count = count_;
    // Whole bytes that do not fit land partly above the bits loaded; they are the same bits
    // the next refill puts there, so OR-ing them in again changes nothing.
    const auto refill = [&bits, &count, &in] {
        bits |= LoadLittleEndian64(in) << (count & 63);
        in += 7 - ((count >> 3) & 7);
        count |= 56;
    };
    const auto take = [&bits, &count](uint32_t entry) {
        bits >>= Shift(entry);
        count -= entry;
    };

    Stop stop = Stop::kCareful;
    refill();
    uint32_t entry = literals.Lookup(bits);
    // A pass: up to three literals and a refill, then a match and a refill. It starts with at
    // least 56 bits loaded and the next symbol's primary entry looked up; the literals after
    // the first are looked up while the bits of those before them are still being taken.
    while (out <= outLast && in <= inLast) {
        if (entry & kSubtable) {
            entry = literals.Resolve(entry, bits);
        }
        if (entry & kLiteral) {
            take(entry);
            *out++ = static_cast<uint8_t>(Value(entry));
            entry = literals.Lookup(bits);
            if (entry & kLiteral) {
                take(entry);
                *out++ = static_cast<uint8_t>(Value(entry));
                entry = literals.Lookup(bits);
                if (entry & kLiteral) {
                    take(entry);
                    *out++ = static_cast<uint8_t>(Value(entry));
                    entry = literals.Lookup(bits);
                }
            }
            refill();
            if (entry & (kLiteral | kSubtable)) {
                continue;
            }
        }
        if (entry & kExceptional) {
            if (entry & kEndOfBlock) {
                take(entry);
                stop = Stop::kEndOfBlock;
            }
            break;  // anything else: the careful loop decodes it
        }
        // A match: its length symbol and extra bits, then the distance's, one lookup each.
        const uint64_t symbolBits = bits;
        const uint32_t symbolCount = count;
        const uint32_t length = ValueWithExtraBits(entry, bits);
        take(entry);
        entry = distances.Lookup(bits);
        if (entry & kSubtable) {
            entry = distances.Resolve(entry, bits);
        }
        const uint32_t distance = ValueWithExtraBits(entry, bits);
        if ((entry & kExceptional) || distance > static_cast<size_t>(out - span.begin)) {
            bits = symbolBits;  // the careful loop decodes it, or reports it
            count = symbolCount;
            break;
        }
        take(entry);
        refill();
        entry = literals.Lookup(bits);
        CopyBackReference(out, distance, length);
        out += length;
    }
    if (stop == Stop::kCareful && out > outLast) {
        stop = Stop::kOutputSpan;
    }

    // Give back the whole bytes loaded but not used; they belong to the current get area.
    count &= 63;
    in -= count >> 3;
    count &= 7;
    bits_ = bits & LowBits(count);
    count_ = count;
    source_.SetCursor(in);
    window_.Close(out);
    return stop;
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
