/*
 * Implements both bit writers. WriteBits merges a field with the pending bits of the last partial
 * byte, and PutByte appends each finished byte to the heap buffer. HandOver passes that buffer to
 * the stream buffer with sputn when it fills and when the writer is destroyed. ReverseBits, built
 * on a byte-reversal table computed at compile time, lets WriteHuffmanCode put a code's top bit
 * first.
 */
#include "compression/bit_writer.h"

#include <array>
#include <streambuf>

namespace Pressling {

namespace {

constexpr uint64_t LowBits(uint32_t length)
{
    return length >= 64 ? ~uint64_t{0} : (uint64_t{1} << length) - 1;
}

constexpr std::array<uint8_t, 256> MakeReversedBytes()
{
    std::array<uint8_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned r = 0;
        for (unsigned i = 0; i < 8; ++i) {
            r |= ((b >> i) & 1u) << (7 - i);
        }
        table[b] = static_cast<uint8_t>(r);
    }
    return table;
}

constexpr std::array<uint8_t, 256> kReversedBytes = MakeReversedBytes();

}  // namespace

uint32_t ReverseBits(uint32_t value, uint32_t length)
{
    const uint32_t reversed = (uint32_t{kReversedBytes[value & 0xFF]} << 24) |
                              (uint32_t{kReversedBytes[(value >> 8) & 0xFF]} << 16) |
                              (uint32_t{kReversedBytes[(value >> 16) & 0xFF]} << 8) |
                              uint32_t{kReversedBytes[value >> 24]};
    // Reversing each byte and swapping the byte order reverses all 32 bits, and the shift brings
    // the low length bits down: 011 of length 3 gives 110. A shift by 32 is undefined, hence the
    // zero case.
    return length == 0 ? 0 : reversed >> (32 - length);
}

StreamBitWriter::StreamBitWriter(std::ostream& stream)
    : stream_(stream), buffer_(new uint8_t[kBufferSize])
{
}

StreamBitWriter::~StreamBitWriter()
{
    // A destructor runs also while an exception leaves a codec; whatever the output does,
    // nothing may escape from here.
    try {
        Flush();
        if (bufferLength_ > 0) {
            HandOver();
        }
    } catch (...) {
    }
}

void StreamBitWriter::HandOver()
{
    stream_.rdbuf()->sputn(reinterpret_cast<const char*>(buffer_.get()), bufferLength_);
    bufferLength_ = 0;
}

void StreamBitWriter::Flush()
{
    if (bitCount_ > 0) {
        const uint8_t byte = bitBuffer_;
        bitBuffer_ = 0;
        bitCount_ = 0;
        PutByte(byte);
    }
}

void StreamBitWriter::WriteBits(const BitSequence& bits)
{
    const uint32_t length = bits.length;
    // bitCount_ < 8 and length <= 32: everything fits in 40 bits.
    uint64_t acc = (uint64_t{static_cast<uint8_t>(bitBuffer_ >> (8 - bitCount_))} << length) |
                   (bits.value & LowBits(length));
    uint32_t n = bitCount_ + length;
    while (n >= 8) {
        n -= 8;
        PutByte(static_cast<uint8_t>(acc >> n));
    }
    bitBuffer_ = static_cast<uint8_t>((acc & LowBits(n)) << (8 - n));
    bitCount_ = n;
}

void DeflateStreamBitWriter::WriteBits(const BitSequence& bits)
{
    // Pending bits sit low here and the new field goes above them. Pending 101 with field 110011
    // gives 110011101, emitting 10011101 and keeping 1.
    uint64_t acc = bitBuffer_ | ((bits.value & LowBits(bits.length)) << bitCount_);
    uint32_t n = bitCount_ + bits.length;
    while (n >= 8) {
        PutByte(static_cast<uint8_t>(acc));
        acc >>= 8;
        n -= 8;
    }
    bitBuffer_ = static_cast<uint8_t>(acc);
    bitCount_ = n;
}

void DeflateStreamBitWriter::WriteHuffmanCode(const BitSequence& code)
{
    DeflateStreamBitWriter::WriteBits(BitSequence(ReverseBits(code.value, code.length), code.length));
}

}  // namespace Pressling
