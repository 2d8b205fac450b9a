// Bit readers over an input stream.
//
// StreamBitReader reads fields most significant bit first (LZW codes); DeflateStreamBitReader
// reads fields least significant bit first and Huffman codes bit by bit (Deflate). Both take
// their bytes one at a time from the stream's buffer and never read ahead: after AlignToByte
// and whole-byte reads the stream stands exactly after the last byte consumed. They never set
// the stream's state flags; AtEnd() reports what others' reads through the stream have set.
//
// ReadBits(count, sequence) appends count bits to sequence: the old value moves up by count
// and the new bits fill the low end, so appending two fields is not the same as reading one
// wider field in the LSB-first reader (read every field into a fresh sequence there).
//
// Limits and failures:
//   - a sequence never grows beyond 32 bits: a longer request throws std::out_of_range before
//     anything is read ("count too large" / "bit sequence has reached maximum length");
//   - a bit beyond the end of the input throws IOException; the MSB-first reader returns false
//     instead when the stream's end-of-file flag was already set;
//   - ReadByte must be called at a byte boundary ("Not aligned at byte boundary").
// A reader does not own its stream, which must outlive it.
#pragma once

#include <cstdint>
#include <istream>

#include "compression/bit_sequence.h"

namespace Pressling {

class IBitReader {
public:
    virtual void AlignToByte() = 0;
    virtual bool ReadBit(BitSequence& sequence) = 0;
    virtual bool ReadByte(uint8_t& byte) = 0;
    virtual bool AtEnd() = 0;
    virtual bool ReadBits(unsigned count, BitSequence& sequence) = 0;
    virtual ~IBitReader() = default;
};

class StreamBitReader : public IBitReader {
public:
    explicit StreamBitReader(std::istream& stream) : stream_(stream) {}

    // Drops the unread bits of the current byte (or loads the next byte when none is loaded).
    void AlignToByte() override;
    bool ReadBit(BitSequence& sequence) override;
    // REQUIRES: at a byte boundary. False when the input has no byte left.
    bool ReadByte(uint8_t& byte) override;
    bool AtEnd() override;
    // MSB-first. True when the bits were read and the stream is still in a good state.
    bool ReadBits(unsigned count, BitSequence& sequence) override;

protected:
    // Loads the next byte of the stream buffer into currentByte_; false at its end.
    bool FetchByte();

    int bitsUsed_ = 8;  // bits of currentByte_ consumed; 8: no unread bit is loaded
    uint8_t currentByte_ = 0;
    std::istream& stream_;
};

class DeflateStreamBitReader final : public StreamBitReader {
public:
    explicit DeflateStreamBitReader(std::istream& stream) : StreamBitReader(stream) {}

    // Appends the next bit, taken LSB-first from the byte, at the low end (Huffman codes).
    bool ReadBit(BitSequence& sequence) override;
    // LSB-first: the first bit read becomes bit 0 of the new field. Never returns false.
    bool ReadBits(unsigned count, BitSequence& sequence) override;
};

}  // namespace Pressling
