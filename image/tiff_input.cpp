/*
 * Reads a seekable istream's buffer by offset from the stream's starting position. The constructor
 * records that start and the length up to the end. Every Read and Append checks Contains before
 * seeking, and Decode16 and Decode32 convert bytes using the byte order given to SetBigEndian. The
 * destructor seeks back to the recorded start.
 */
#include "image/tiff_input.h"

#include "common/byte_order.h"
#include "image/image.h"

#include <algorithm>
#include <cstring>

namespace Pixmill {

namespace {

std::streambuf& BufferOf(std::istream& stream)
{
    // A stream without a buffer cannot be read, so it fails like any unreadable file.
    if (stream.rdbuf() == nullptr) {
        throw ImageException(kTIFFReadError);
    }
    return *stream.rdbuf();
}

}  // namespace

TIFFInput::TIFFInput(std::istream& stream) : buffer_(BufferOf(stream))
{
    const std::streamoff invalid(-1);
    base_ = buffer_.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    // The end is sought only when the current position is known. An end before the start would
    // give a negative length, so it is refused below.
    const std::streamoff end = base_ == invalid ? invalid
                                                : std::streamoff(buffer_.pubseekoff(0, std::ios_base::end, std::ios_base::in));
    if (base_ == invalid || end == invalid || end < base_) {
        throw ImageException(kTIFFReadError);
    }
    length_ = static_cast<uint64_t>(end - base_);
    // Seeking to the end moved the buffer, so it returns to the file's first byte before any read.
    buffer_.pubseekpos(base_, std::ios_base::in);
}

TIFFInput::~TIFFInput()
{
    buffer_.pubseekpos(base_, std::ios_base::in);
}

void TIFFInput::Read(uint64_t offset, void* into, std::size_t size, const char* message)
{
    if (!Contains(offset, size)) {
        throw ImageException(message);
    }
    // A zero-size read within bounds needs no seek.
    if (size == 0) {
        return;
    }
    // offset + size <= length_, which came from a std::streamoff: no overflow.
    const std::streamoff at = base_ + static_cast<std::streamoff>(offset);
    // A seek that lands elsewhere or a short sgetn both throw, so a caller never goes on with a
    // partly filled buffer.
    if (buffer_.pubseekpos(at, std::ios_base::in) != std::streampos(at) ||
        buffer_.sgetn(static_cast<char*>(into), static_cast<std::streamsize>(size)) !=
            static_cast<std::streamsize>(size)) {
        throw ImageException(message);
    }
}

void TIFFInput::Append(uint64_t offset, uint64_t size, std::vector<uint8_t>& out, const char* message)
{
    if (!Contains(offset, size)) {
        throw ImageException(message);
    }
    // Through a small buffer rather than into the vector grown first: growing it would clear
    // every byte before the read writes it again (strips are megabytes).
    const std::size_t old = out.size();
    out.reserve(old + static_cast<std::size_t>(size));  // size <= the file's length
    uint8_t chunk[16 * 1024];
    try {
        for (uint64_t done = 0; done < size;) {
            // Each pass reads at most 16 KiB, and the last pass reads only the remainder.
            const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(size - done, sizeof chunk));
            Read(offset + done, chunk, n, message);
            out.insert(out.end(), chunk, chunk + n);
            done += n;
        }
    } catch (...) {
        out.resize(old);
        throw;
    }
}

uint16_t TIFFInput::Decode16(const uint8_t* bytes) const
{
    uint16_t value;
    // memcpy rather than a pointer cast, as bytes inside a block need not be aligned.
    std::memcpy(&value, bytes, sizeof value);
    return bigEndian_ ? Kelpwood::FromBigEndian(value) : Kelpwood::FromLittleEndian(value);
}

uint32_t TIFFInput::Decode32(const uint8_t* bytes) const
{
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return bigEndian_ ? Kelpwood::FromBigEndian(value) : Kelpwood::FromLittleEndian(value);
}

uint16_t TIFFInput::Read16(uint64_t offset)
{
    uint8_t bytes[2];
    Read(offset, bytes, sizeof bytes);
    return Decode16(bytes);
}

uint32_t TIFFInput::Read32(uint64_t offset)
{
    uint8_t bytes[4];
    Read(offset, bytes, sizeof bytes);
    return Decode32(bytes);
}

}  // namespace Pixmill
