// Bit writers over an output stream.
//
// StreamBitWriter writes fields most significant bit first (the first bit of a byte is bit 7:
// LZW codes). DeflateStreamBitWriter writes fields least significant bit first (the first bit
// of a byte is bit 0) and, through WriteHuffmanCode, Huffman codes most significant bit first
// into that LSB-first stream, which is how Deflate packs them.
//
// Output is collected in an 8192-byte buffer that is handed to the stream's buffer in one
// write each time it fills; the destructor completes the last byte with 0 bits and hands over
// the rest, so a codec's output is complete once its writer is gone. The destructor never
// throws: errors of the output are not looked at, here or anywhere in the writers.
// WriteBits takes the low `length` bits of `value`; REQUIRES: length <= 32.
// A writer does not own its stream, which must outlive it.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "compression/bit_sequence.h"

namespace Pressling {

class IBitWriter {
public:
    virtual void Flush() = 0;
    virtual void WriteBits(const BitSequence& bits) = 0;
    virtual ~IBitWriter() = default;
};

class StreamBitWriter : public IBitWriter {
public:
    static constexpr uint32_t kBufferSize = 8192;

    explicit StreamBitWriter(std::ostream& stream);
    ~StreamBitWriter() override;
    StreamBitWriter(const StreamBitWriter&) = delete;
    StreamBitWriter& operator=(const StreamBitWriter&) = delete;

    // Emits the pending partial byte, if any, with its unwritten bits 0.
    void Flush() override;
    // MSB-first.
    void WriteBits(const BitSequence& bits) override;

protected:
    // Appends one finished byte to the buffer, handing the buffer on when it is full.
    void PutByte(uint8_t byte)
    {
        buffer_[bufferLength_++] = byte;
        if (bufferLength_ == kBufferSize) {
            HandOver();
        }
    }

    // Pending bits, positioned where they go in the byte (high bits for MSB-first, low bits
    // for LSB-first), so that completing the byte is the same for both orders.
    uint32_t bitCount_ = 0;
    uint8_t bitBuffer_ = 0;

private:
    void HandOver();

    std::ostream& stream_;
    std::unique_ptr<uint8_t[]> buffer_;
    uint32_t bufferLength_ = 0;
};

class DeflateStreamBitWriter final : public StreamBitWriter {
public:
    explicit DeflateStreamBitWriter(std::ostream& stream) : StreamBitWriter(stream) {}

    // LSB-first.
    void WriteBits(const BitSequence& bits) override;
    // Writes the code's bits from bit length-1 down to bit 0 into the LSB-first stream.
    void WriteHuffmanCode(const BitSequence& code);
};

// The low `length` bits of value in reverse order (REQUIRES: length <= 32).
uint32_t ReverseBits(uint32_t value, uint32_t length);

}  // namespace Pressling
