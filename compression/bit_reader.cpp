/*
 * Implements both bit readers over one loaded byte, currentByte_, with bitsUsed_ counting the bits
 * of it already consumed. Each new byte comes from the stream buffer through FetchByte. The
 * MSB-first reader takes each byte's unread bits from the top, and the Deflate reader takes them
 * from the bottom. bitsUsed_ == 8 means a byte must be fetched before the next bit.
 */
#include "compression/bit_reader.h"

#include <stdexcept>
#include <streambuf>

#include "compression/exceptions.h"

namespace Pressling {

bool StreamBitReader::FetchByte()
{
    // Reading through the stream buffer leaves the istream's flags unchanged. At its end the byte
    // counts as fully used, so the next read tries to fetch again.
    const int c = stream_.rdbuf()->sbumpc();
    if (c == std::streambuf::traits_type::eof()) {
        currentByte_ = 0;
        bitsUsed_ = 8;
        return false;
    }
    currentByte_ = static_cast<uint8_t>(c);
    bitsUsed_ = 0;
    return true;
}

void StreamBitReader::AlignToByte()
{
    if (bitsUsed_ != 0) {
        FetchByte();
    }
}

bool StreamBitReader::ReadBit(BitSequence& sequence)
{
    return ReadBits(1, sequence);
}

bool StreamBitReader::ReadByte(uint8_t& byte)
{
    if (bitsUsed_ != 0 && bitsUsed_ != 8) {
        throw IOException("Not aligned at byte boundary");
    }
    if (bitsUsed_ == 8 && !FetchByte()) {
        return false;
    }
    byte = currentByte_;
    bitsUsed_ = 8;
    return true;
}

bool StreamBitReader::AtEnd()
{
    return stream_.eof();
}

bool StreamBitReader::ReadBits(unsigned count, BitSequence& sequence)
{
    if (count == 0) {
        return true;
    }
    if (AtEnd()) {
        return false;
    }
    if (uint64_t{count} + sequence.length > 32) {
        throw std::out_of_range("count too large");
    }
    // Shifting in 64 bits: a 32-bit read into an empty sequence must not shift by 32.
    uint64_t value = uint64_t{sequence.value} << count;
    unsigned remaining = count;
    while (remaining > 0 && stream_.good()) {
        if (bitsUsed_ == 8 && !FetchByte()) {
            throw IOException("Unexpected end of stream");
        }
        const unsigned available = 8 - static_cast<unsigned>(bitsUsed_);
        const unsigned n = available < remaining ? available : remaining;
        // Takes the highest unread bits. With bitsUsed_ 5, byte 10110110 and count 4, the first
        // step takes 110 into value bits 3 to 1, and the next byte's top bit fills bit 0.
        const unsigned bits = (currentByte_ >> (available - n)) & ((1u << n) - 1);
        remaining -= n;
        value |= uint64_t{bits} << remaining;
        bitsUsed_ += static_cast<int>(n);
    }
    sequence.value = static_cast<uint32_t>(value);
    sequence.length += count;
    return stream_.good();
}

bool DeflateStreamBitReader::ReadBit(BitSequence& sequence)
{
    if (bitsUsed_ == 8 && !FetchByte()) {
        throw IOException("Unexpected end of stream encountered while reading Huffman code");
    }
    // Doubling appends the bit at the low end, so a code's first bit ends up most significant.
    sequence.value = sequence.value * 2 + ((currentByte_ >> bitsUsed_) & 1u);
    sequence.length += 1;
    bitsUsed_ += 1;
    return true;
}

bool DeflateStreamBitReader::ReadBits(unsigned count, BitSequence& sequence)
{
    if (count == 0) {
        return true;
    }
    if (uint64_t{count} + sequence.length > 32) {
        throw std::out_of_range("bit sequence has reached maximum length");
    }
    uint64_t field = 0;
    unsigned done = 0;
    while (done < count) {
        if (bitsUsed_ == 8 && !FetchByte()) {
            throw IOException("Unexpected end of stream encountered while reading bit sequence");
        }
        const unsigned available = 8 - static_cast<unsigned>(bitsUsed_);
        const unsigned n = available < count - done ? available : count - done;
        // Takes the lowest unread bits and places them above those already in field, so the first
        // bit read becomes bit 0.
        const unsigned bits = (currentByte_ >> bitsUsed_) & ((1u << n) - 1);
        field |= uint64_t{bits} << done;
        done += n;
        bitsUsed_ += static_cast<int>(n);
    }
    // A sequence of length 0 contributes nothing here, whatever its value holds.
    const uint64_t shifted = sequence.length == 0 ? 0 : uint64_t{sequence.value} << count;
    sequence.value = static_cast<uint32_t>(shifted | field);
    sequence.length += count;
    return true;
}

}  // namespace Pressling
