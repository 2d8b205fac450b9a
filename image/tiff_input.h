// Reading a TIFF file's bytes by offset, every read bounded by the file's length.
//
// Offsets count from the stream's position when the TIFFInput was made (the file's first
// byte), and the stream is put back there when the TIFFInput goes. The length is found once by seeking to the stream's end, so the stream must be
// seekable; a stream that is not gives "Read error reading from TIFF". Reads go through
// the stream buffer (pubseekpos, sgetn) and leave the stream's state flags alone.
//
// Every read checks offset + size <= Length() in 64-bit arithmetic before it allocates or
// reads anything; a read beyond the file, or one the stream cannot deliver in full,
// throws ImageException with the caller's message ("Read error reading from TIFF" unless
// given another).
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <vector>

namespace Pixmill {

inline constexpr const char* kTIFFReadError = "Read error reading from TIFF";

class TIFFInput {
public:
    explicit TIFFInput(std::istream& stream);
    ~TIFFInput();
    TIFFInput(const TIFFInput&) = delete;
    TIFFInput& operator=(const TIFFInput&) = delete;

    uint64_t Length() const { return length_; }
    // True when offset + size lies within the file.
    bool Contains(uint64_t offset, uint64_t size) const
    {
        return offset <= length_ && size <= length_ - offset;
    }

    // Numbers are read in the file's byte order (set once the header was read).
    void SetBigEndian(bool bigEndian) { bigEndian_ = bigEndian; }
    bool IsBigEndian() const { return bigEndian_; }

    void Read(uint64_t offset, void* into, std::size_t size, const char* message = kTIFFReadError);
    // Appends `size` bytes at `offset` to `out`.
    void Append(uint64_t offset, uint64_t size, std::vector<uint8_t>& out,
                const char* message = kTIFFReadError);
    uint16_t Read16(uint64_t offset);
    uint32_t Read32(uint64_t offset);

    // The number stored in `bytes` (2 or 4 of them) in the file's byte order.
    uint16_t Decode16(const uint8_t* bytes) const;
    uint32_t Decode32(const uint8_t* bytes) const;

private:
    std::streambuf& buffer_;
    std::streamoff base_ = 0;
    uint64_t length_ = 0;
    bool bigEndian_ = false;
};

}  // namespace Pixmill
