#include "compression/lzw.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>

#include "compression/back_reference.h"
#include "compression/bit_writer.h"
#include "compression/byte_source.h"
#include "compression/exceptions.h"
#include "compression/lzw_table.h"
#include "compression/rolling_output_buffer.h"
#include "compression/word_load.h"

namespace Pressling {

namespace {

constexpr const char* kEndOfInput = "Unexpected end of stream";

// The decoded data the decoder keeps in reach on its way to an output stream: the strings of
// its codes are copied from where they last appeared, as long as that is still held.
constexpr uint32_t kHistory = 128 * 1024;
// Room for the longest string (the table has 4096 codes), asked of the window at a time.
constexpr size_t kSpanRoom = 4096;

class Decoder {
public:
    Decoder(std::istream& input, RollingOutputBuffer& out, int32_t earlyChange)
        : table_(earlyChange), out_(out), source_(*input.rdbuf())
    {
    }

    void Run();

private:
    // MSB-first codes from a left-aligned 64-bit buffer. With 8 bytes at hand it loads them
    // all (bytes that do not fit land partly below `count`: the same bits the next load puts
    // there); near the end of the bytes at hand it takes single bytes as a code needs them.
    // Run() keeps this state in a local whose address is never taken, so that the compiler
    // keeps it in registers however many bytes the decoder stores.
    struct Bits {
        uint64_t bits;
        uint32_t count;
        const uint8_t* in;
        const uint8_t* end;
    };
    // Loads single bytes until the buffer holds `width` bits, or the input has none left
    // (count then stays below width).
    Bits Pull(Bits b, uint32_t width);

    LZWTable table_;
    RollingOutputBuffer& out_;
    ByteSource source_;
    // Where each code's string appeared in the output (decoded byte number). An added code is
    // the previous string followed by the first byte of the next one, and the two were written
    // one after the other, so the added string starts where the previous one was written.
    // Before the first string is written, the previous string (code 0) appears nowhere: codes
    // built on it are spelled from the table, as are strings that have left the window (a
    // table lives for some thousands of codes, so that is rare).
    static constexpr int64_t kNowhere = -1;
    std::array<int64_t, LZWTable::kMaxCodes> where_;
};

Decoder::Bits Decoder::Pull(Bits b, uint32_t width)
{
    source_.SetCursor(b.in);
    uint8_t byte;
    while (b.count < width && source_.Next(byte)) {
        b.bits |= uint64_t{byte} << (56 - b.count);
        b.count += 8;
    }
    b.in = source_.Cursor();
    b.end = source_.End();
    return b;
}

void Decoder::Run()
{
    Bits b{0, 0, source_.Cursor(), source_.End()};
    const auto readCode = [this, &b](uint32_t width) {
        if (b.count < width) {
            if (b.end - b.in >= 8) {
                b.bits |= LoadBigEndian64(b.in) >> b.count;
                b.in += (63 - b.count) >> 3;
                b.count |= 56;
            } else {
                b = Pull(b, width);
                if (b.count < width) {
                    throw IOException(kEndOfInput);
                }
            }
        }
        const auto code = static_cast<uint32_t>(b.bits >> (64 - width));
        b.bits <<= width;
        b.count -= width;
        return code;
    };

    // The output is written straight into the window, a span at a time; the span is given back
    // (and so its bytes written out) also when the decoding fails. Positions in the output are
    // decoded byte numbers: `out` is number out + offset.
    RollingOutputBuffer::Span span = out_.Open(kSpanRoom);
    uint8_t* out = span.cursor;
    const auto offsetOf = [](const RollingOutputBuffer::Span& s) {
        return static_cast<int64_t>(s.beginAt) - reinterpret_cast<intptr_t>(s.begin);
    };
    int64_t offset = offsetOf(span);
    try {
        // Before any clear code the previous code is 0: the first entry is then byte 0 followed
        // by the first byte of the first string. The previous code is never 256 or 257.
        uint32_t previous = 0;
        int64_t previousAt = kNowhere;
        for (;;) {
            uint32_t code = readCode(table_.GetWidth());
            uint32_t spelled = code;
            uint32_t length;
            const uint32_t nextCode = table_.GetNextCode();
            if ((code < nextCode) & (previous < nextCode) & (code - LZWTable::kClearCode >= 2)) {
                // The usual case: a code in the table after one that still is; the entry made
                // is the previous string and this one's first byte.
                length = table_.Length(code);
                where_[table_.Add(previous, table_.FirstByte(code)).value] = previousAt;
            } else if (code == LZWTable::kClearCode) {
                table_.Reset();
                do {
                    code = readCode(table_.GetWidth());
                } while (code == LZWTable::kClearCode);
                if (code == LZWTable::kEndCode) {
                    break;
                }
                if (!table_.Lookup(BitSequence(code, table_.GetWidth()))) {
                    throw DecompressionException("Invalid code in stream");
                }
                spelled = code;  // no entry is made for it
                length = table_.Length(code);
            } else if (code == LZWTable::kEndCode) {
                break;
            } else {
                // A previous code no longer in the table (one from further ahead, below), or
                // the code the encoder had just made: the previous string and its own first
                // byte. A code further ahead is taken the same way.
                if (previous >= table_.GetNextCode()) {
                    throw DecompressionException("Internal inconsistency in LZW decompression");
                }
                if (table_.Length(previous) == 0) {
                    throw DecompressionException("LZW code is invalid");
                }
                spelled = table_.Add(previous, table_.FirstByte(previous)).value;
                where_[spelled] = previousAt;
                length = table_.Length(spelled);
            }

            // The string: copied from where it appeared when that is still held, else spelled
            // from the table.
            if (static_cast<size_t>(span.end - out) < length) {
                out_.Close(out);
                span = out_.Open(kSpanRoom);
                out = span.cursor;
                offset = offsetOf(span);
                if (static_cast<size_t>(span.end - out) < length) {
                    throw DecompressionException(kOutputLimitMessage);
                }
            }
            const int64_t here = reinterpret_cast<intptr_t>(out) + offset;
            if (spelled < LZWTable::kFirstFreeCode) {
                *out = static_cast<uint8_t>(spelled);
            } else {
                const int64_t at = where_[spelled];
                if (at >= static_cast<int64_t>(span.beginAt)) {
                    CopyBackReference(out, static_cast<size_t>(here - at), length);
                } else {
                    table_.Spell(spelled, out);
                }
            }
            out += length;
            previous = code;
            previousAt = here;
        }
    } catch (...) {
        out_.Close(out);
        source_.SetCursor(b.in);
        throw;
    }
    out_.Close(out);
    // Whole bytes loaded past the end code go back: the input then stands right after the byte
    // that held the end code's last bit.
    source_.SetCursor(b.in - (b.count >> 3));
}

// Data after the end code is left alone; a look at the next byte only tells whether there is
// any.
void WarnAboutDataAfterTheEnd(std::istream& input)
{
    if (!input.eof() && input.peek() != std::istream::traits_type::eof()) {
        std::cerr << "Warning, not all data read" << std::endl;
    }
}

// Output: an output stream or a byte vector (RollingOutputBuffer).
template <typename Output>
void Decode(std::istream& input, Output& output, int32_t earlyChange, uint64_t limit)
{
    if (!input.good()) {
        throw DecompressionException(kEndOfInput);
    }
    {
        RollingOutputBuffer out(kHistory, output, limit);
        Decoder(input, out, earlyChange).Run();
    }
    WarnAboutDataAfterTheEnd(input);
}

}  // namespace

void LZWCompression::Decompress(std::istream& input, std::ostream& output)
{
    Decode(input, output, earlyChange_, maxOutput_);
}

void LZWCompression::DecompressInto(std::istream& input, std::vector<uint8_t>& output)
{
    Decode(input, output, earlyChange_, maxOutput_);
}

void LZWCompression::Compress(std::istream& input, std::ostream& output)
{
    const uint32_t resetPoint = earlyChange_ == 1 ? 4094 : 4095;
    LZWTable table(earlyChange_, true);
    StreamBitWriter writer(output);
    writer.WriteBits(BitSequence(LZWTable::kClearCode, 9));

    ByteSource source(*input.rdbuf());
    uint8_t c;
    if (source.Next(c)) {
        uint32_t current = c;     // the code of the longest string matched so far
        uint32_t dataWidth = 9;   // the width the decoder reads the next data code with
        while (source.Next(c)) {
            uint32_t longer;
            if (table.Find(current, c, longer)) {
                current = longer;
                continue;
            }
            writer.WriteBits(BitSequence(current, dataWidth));
            if (table.GetNextCode() == resetPoint) {
                writer.WriteBits(BitSequence(LZWTable::kClearCode, table.GetWidth()));
                table.Reset();
                dataWidth = 9;
            } else {
                dataWidth = table.AddAndIndex(current, c).length;
            }
            current = c;
        }
        writer.WriteBits(BitSequence(current, dataWidth));
    }
    writer.WriteBits(BitSequence(LZWTable::kEndCode, table.GetWidth()));
}

}  // namespace Pressling
