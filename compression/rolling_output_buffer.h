// The decoders' output window: the last windowSize bytes decoded stay reachable for
// back-references while older bytes go on to the output.
//
// Two kinds of output:
//   - a stream: bytes leave for it in large writes as the buffer fills and, for the rest, when
//     the window is destroyed (also while an exception leaves the decoder, so everything
//     decoded before a failure is written). The buffer starts small and grows with the output
//     up to windowSize bytes plus a working area, so a short output costs little and a long
//     one no more than that;
//   - a byte vector the caller owns: the bytes are decoded straight into its storage, after
//     what it already holds, and nothing is copied. The vector grows with the output (never
//     by more than the limit allows, plus a little scratch space) and holds exactly the bytes
//     decoded, after its earlier contents, once Flush() has run or the window is destroyed.
//     The window never reaches back into the earlier contents.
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
#include <vector>

#include "compression/codec.h"

namespace Pressling {

class RollingOutputBuffer {
public:
    // Bytes beyond Span::end that an inner loop may scribble on (whole-word copies).
    static constexpr size_t kOverrun = 16;
    // The most a decoder may ask Open() for at once.
    static constexpr size_t kMaxRoom = 64 * 1024;

    RollingOutputBuffer(uint32_t windowSize, std::ostream& stream, uint64_t limit = kNoOutputLimit);
    // Appends to `target`, which must outlive the window and must not be touched while it
    // lives.
    RollingOutputBuffer(uint32_t windowSize, std::vector<uint8_t>& target, uint64_t limit = kNoOutputLimit);
    ~RollingOutputBuffer();
    RollingOutputBuffer(const RollingOutputBuffer&) = delete;
    RollingOutputBuffer& operator=(const RollingOutputBuffer&) = delete;

    void Put(uint8_t byte);
    void Write(const uint8_t* bytes, size_t count);
    void Copy(uint32_t distance, uint32_t length);
    // Hands every byte not handed on yet to the output, oldest first. Only the destructor
    // needs to call it.
    void Flush();

    uint64_t Total() const { return dropped_ + used_; }
    // The bytes a back-reference may reach.
    uint64_t Held() const { return Total() < windowSize_ ? Total() : windowSize_; }

    // Direct access for a decoder's inner loop. Open(room) (REQUIRES: 0 < room <= kMaxRoom)
    // makes at least `room` bytes writable at `cursor` where the limit allows, writing older
    // bytes out or growing the buffer when needed. The loop writes decoded bytes from `cursor`
    // on, never beyond `end` (the lower of the buffer's end and the output limit) except for
    // kOverrun scratch bytes, and hands its final position to Close(). Back-references reach
    // no further back than min(cursor - begin, windowSize); all of [begin, cursor) holds
    // decoded bytes, though, and a decoder that keeps track of older strings may copy from
    // anywhere in it. `begin` is decoded byte number `beginAt`. Open() invalidates earlier
    // spans.
    struct Span {
        uint8_t* cursor;
        uint8_t* end;
        const uint8_t* begin;
        uint64_t beginAt;
        size_t windowSize;
    };
    Span Open(size_t room)
    {
        if (size_ - used_ < room) {
            MakeRoom(room);
        }
        uint8_t* cursor = data_ + used_;
        const uint64_t beforeLimit = Total() < limit_ ? limit_ - Total() : 0;
        const size_t writable = beforeLimit < size_ - used_ ? static_cast<size_t>(beforeLimit) : size_ - used_;
        return Span{cursor, cursor + writable, data_, dropped_, windowSize_};
    }
    void Close(uint8_t* cursor) { used_ = static_cast<size_t>(cursor - data_); }

private:
    // Grows the buffer, or writes out what is pending and keeps only the window.
    void MakeRoom(size_t room);
    void GrowTarget(size_t room);
    void CheckLimit(uint64_t count) const;

    const size_t windowSize_;
    const size_t capacity_;  // the most a stream's buffer grows to
    const uint64_t limit_;
    std::ostream* stream_ = nullptr;        // the output, or
    std::vector<uint8_t>* target_ = nullptr;
    size_t origin_ = 0;                     // target_'s size before the first byte decoded
    std::unique_ptr<uint8_t[]> owned_;      // a stream's buffer
    uint8_t* data_ = nullptr;               // size_ + kOverrun bytes while size_ > used_
    size_t size_ = 0;
    size_t used_ = 0;       // bytes in data_
    size_t unwritten_ = 0;  // data_[unwritten_, used_) has not reached stream_ yet
    uint64_t dropped_ = 0;  // bytes that left the front of data_
};

}  // namespace Pressling
