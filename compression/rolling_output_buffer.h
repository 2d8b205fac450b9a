// The decoders' output window: the last windowSize bytes decoded stay reachable for
// back-references while older bytes go on to the output stream.
//
// Bytes leave for the stream in large writes as the buffer fills and, for the rest, when the
// window is destroyed (also while an exception leaves the decoder, so everything decoded before
// a failure is written). The buffer starts small and grows with the output up to windowSize
// bytes plus a working area, so a short output costs little and a long one no more than that.
//
//   Put(b)                appends one byte
//   Write(p, n)           appends n bytes
//   Copy(distance, n)     appends n bytes starting distance bytes back; distance < n repeats
//                         the bytes just written, as RFC 1951 requires. A distance beyond the
//                         bytes held raises RollingOutputBufferException "Backwards distance
//                         exceeds available bytes"; a distance of 0 raises "Internal
//                         inconsistency: first byte offset exceeds existing data count".
// Appending past the output limit raises DecompressionException kOutputLimitMessage before
// anything of that append is stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>

#include "compression/codec.h"

namespace Pressling {

class RollingOutputBuffer {
public:
    // Bytes beyond Span::end that an inner loop may scribble on (whole-word copies).
    static constexpr size_t kOverrun = 16;
    // The most a decoder may ask Open() for at once.
    static constexpr size_t kMaxRoom = 64 * 1024;

    RollingOutputBuffer(uint32_t windowSize, std::ostream& stream, uint64_t limit = kNoOutputLimit);
    ~RollingOutputBuffer();
    RollingOutputBuffer(const RollingOutputBuffer&) = delete;
    RollingOutputBuffer& operator=(const RollingOutputBuffer&) = delete;

    void Put(uint8_t byte);
    void Write(const uint8_t* bytes, size_t count);
    void Copy(uint32_t distance, uint32_t length);
    // Writes every byte not written yet, oldest first. Only the destructor needs to call it.
    void Flush();

    uint64_t Total() const { return dropped_ + used_; }
    // The bytes a back-reference may reach.
    uint64_t Held() const { return Total() < windowSize_ ? Total() : windowSize_; }

    // Direct access for a decoder's inner loop. Open(room) (REQUIRES: room <= kMaxRoom) makes
    // at least `room` bytes writable at `cursor`, writing older bytes out when needed. The
    // loop writes decoded bytes from `cursor` on, never beyond `end` (the lower of the buffer's
    // end and the output limit) except for kOverrun scratch bytes, copies back-references from
    // no further back than min(position - begin, windowSize), and hands its final position to
    // Close().
    struct Span {
        uint8_t* cursor;
        uint8_t* end;
        const uint8_t* begin;
        size_t windowSize;
    };
    Span Open(size_t room)
    {
        if (size_ - used_ < room) {
            MakeRoom(room);
        }
        uint8_t* cursor = buffer_.get() + used_;
        const uint64_t beforeLimit = Total() < limit_ ? limit_ - Total() : 0;
        const size_t writable = beforeLimit < size_ - used_ ? static_cast<size_t>(beforeLimit) : size_ - used_;
        return Span{cursor, cursor + writable, buffer_.get(), windowSize_};
    }
    void Close(uint8_t* cursor) { used_ = static_cast<size_t>(cursor - buffer_.get()); }

private:
    // Grows the buffer, or writes out what is pending and keeps only the window.
    void MakeRoom(size_t room);
    void CheckLimit(uint64_t count) const;

    const size_t windowSize_;
    const size_t capacity_;  // the most the buffer grows to
    const uint64_t limit_;
    std::ostream& stream_;
    std::unique_ptr<uint8_t[]> buffer_;  // size_ + kOverrun bytes
    size_t size_ = 0;
    size_t used_ = 0;       // bytes in buffer_
    size_t unwritten_ = 0;  // buffer_[unwritten_, used_) has not reached stream_ yet
    uint64_t dropped_ = 0;  // bytes that left the front of buffer_
};

}  // namespace Pressling
