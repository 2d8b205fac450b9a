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

// The decoded data the decoder keeps in reach: the strings of its codes are copied from where
// they last appeared, as long as that is within this many bytes back.
constexpr uint32_t kHistory = 128 * 1024;
// Room for the longest string (the table has 4096 codes), asked of the window at a time.
constexpr size_t kSpanRoom = 4096;

class Decoder {
public:
    Decoder(std::istream& input, std::ostream& output, int32_t earlyChange, uint64_t limit)
        : table_(earlyChange), out_(kHistory, output, limit), source_(*input.rdbuf())
    {
    }

    void Run();

private:
    // MSB-first codes from a left-aligned 64-bit buffer. With 8 bytes at hand it loads them
    // all (bytes that do not fit land partly below `count_`: the same bits the next load puts
    // there); near the end of the bytes at hand it takes single bytes as a code needs them.
    uint32_t ReadCode(uint32_t width)
    {
        if (count_ < width) {
            const uint8_t* in = source_.Cursor();
            if (source_.End() - in >= 8) {
                bits_ |= LoadBigEndian64(in) >> count_;
                source_.SetCursor(in + ((63 - count_) >> 3));
                count_ |= 56;
            } else {
                Pull(width);
            }
        }
        const auto code = static_cast<uint32_t>(bits_ >> (64 - width));
        bits_ <<= width;
        count_ -= width;
        return code;
    }
    void Pull(uint32_t width)
    {
        while (count_ < width) {
            uint8_t byte;
            if (!source_.Next(byte)) {
                throw IOException(kEndOfInput);
            }
            bits_ |= uint64_t{byte} << (56 - count_);
            count_ += 8;
        }
    }

    LZWTable table_;
    RollingOutputBuffer out_;
    ByteSource source_;
    uint64_t bits_ = 0;
    uint32_t count_ = 0;
    // Where each code's string last appeared in the output. An added code is the previous
    // string followed by the first byte of the next one, and the two were written one after
    // the other, so the added string starts where the previous one was written.
    // Before the first string is written, the previous string (code 0) appears nowhere: codes
    // built on it are spelled from the table.
    static constexpr uint64_t kNowhere = UINT64_MAX;
    std::array<uint64_t, LZWTable::kMaxCodes> where_;
};

void Decoder::Run()
{
    // The output is written straight into the window, a span at a time; the span is given back
    // (and so its bytes written out) also when the decoding fails.
    RollingOutputBuffer::Span span = out_.Open(kSpanRoom);
    uint8_t* out = span.cursor;
    uint64_t spanStart = out_.Total() - static_cast<uint64_t>(out - span.begin);  // position of span.begin
    try {
        // Before any clear code the previous code is 0: the first entry is then byte 0 followed
        // by the first byte of the first string. The previous code is never 256 or 257.
        uint32_t previous = 0;
        uint64_t previousAt = kNowhere;
        for (;;) {
            uint32_t code = ReadCode(table_.GetWidth());
            uint32_t spelled = code;
            if (code == LZWTable::kClearCode) {
                table_.Reset();
                do {
                    code = ReadCode(table_.GetWidth());
                } while (code == LZWTable::kClearCode);
                if (code == LZWTable::kEndCode) {
                    break;
                }
                if (!table_.Lookup(BitSequence(code, table_.GetWidth()))) {
                    throw DecompressionException("Invalid code in stream");
                }
                spelled = code;
            } else if (code == LZWTable::kEndCode) {
                break;
            } else {
                if (previous >= table_.GetNextCode()) {
                    throw DecompressionException("Internal inconsistency in LZW decompression");
                }
                if (code < table_.GetNextCode()) {
                    where_[table_.Add(previous, table_.FirstByte(code)).value] = previousAt;
                } else {
                    // The code the encoder had just made: the previous string and its own first
                    // byte. A code further ahead is taken the same way.
                    if (table_.Length(previous) == 0) {
                        throw DecompressionException("LZW code is invalid");
                    }
                    spelled = table_.Add(previous, table_.FirstByte(previous)).value;
                    where_[spelled] = previousAt;
                }
            }

            // The string: copied from where it last appeared when that is still in reach, else
            // spelled from the table.
            const uint32_t length = table_.Length(spelled);
            if (static_cast<size_t>(span.end - out) < length) {
                out_.Close(out);
                span = out_.Open(kSpanRoom);
                out = span.cursor;
                spanStart = out_.Total() - static_cast<uint64_t>(out - span.begin);
                if (static_cast<size_t>(span.end - out) < length) {
                    throw DecompressionException(kOutputLimitMessage);
                }
            }
            const uint64_t here = spanStart + static_cast<uint64_t>(out - span.begin);
            if (spelled < LZWTable::kFirstFreeCode) {
                *out = static_cast<uint8_t>(spelled);
            } else {
                const uint64_t reach = std::min<uint64_t>(static_cast<uint64_t>(out - span.begin), span.windowSize);
                const uint64_t at = where_[spelled];
                if (at != kNowhere && here - at <= reach) {
                    CopyBackReference(out, static_cast<size_t>(here - at), length);
                } else {
                    table_.Spell(spelled, out);
                }
                where_[spelled] = here;
            }
            out += length;
            previous = code;
            previousAt = here;
        }
    } catch (...) {
        out_.Close(out);
        throw;
    }
    out_.Close(out);
    // Whole bytes loaded past the end code go back: the input then stands right after the byte
    // that held the end code's last bit.
    source_.SetCursor(source_.Cursor() - (count_ >> 3));
}

}  // namespace

void LZWCompression::Decompress(std::istream& input, std::ostream& output)
{
    if (!input.good()) {
        throw DecompressionException(kEndOfInput);
    }
    Decoder(input, output, earlyChange_, maxOutput_).Run();
    // Data after the end code is left alone; a look at the next byte only tells whether there
    // is any.
    if (!input.eof() && input.peek() != std::istream::traits_type::eof()) {
        std::cerr << "Warning, not all data read" << std::endl;
    }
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
                dataWidth = table.Add(current, c).length;
            }
            current = c;
        }
        writer.WriteBits(BitSequence(current, dataWidth));
    }
    writer.WriteBits(BitSequence(LZWTable::kEndCode, table.GetWidth()));
}

}  // namespace Pressling
