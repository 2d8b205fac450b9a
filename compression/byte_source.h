// Reading a stream buffer's bytes in place, taking from it only what was really used.
//
// The decoders read bits several bytes at a time, yet must leave everything after the encoded
// stream unread (a TIFF strip or a caller's own data may follow it). A ByteSource therefore
// exposes the stream buffer's current get area [Cursor(), End()) without taking it: a decoder
// moves Cursor() forward as it uses bytes (and may move it back over bytes it loaded but did
// not use), and Commit() then takes exactly the bytes before Cursor() from the stream buffer.
// The destructor commits too, so the stream buffer always ends up right after the last byte
// used. Refill() moves on to the buffer's next get area; a stream buffer that keeps no get
// area is read one byte per Refill().
//
// Nothing here reads through the std::istream, so the stream's state flags are left alone.
// Between Commit() and the next Acquire()/Refill() the caller may read through the stream
// itself (stored Deflate blocks do).
#pragma once

#include <cstddef>
#include <cstdint>
#include <streambuf>

namespace Pressling {

class ByteSource {
public:
    explicit ByteSource(std::streambuf& buffer) : buffer_(buffer) { Acquire(); }
    ~ByteSource() { Commit(); }
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    const uint8_t* Cursor() const { return cursor_; }
    const uint8_t* End() const { return end_; }
    size_t Available() const { return static_cast<size_t>(end_ - cursor_); }

    // REQUIRES: Start() <= p <= End(), p within the current get area.
    void SetCursor(const uint8_t* p) { cursor_ = p; }
    // The first byte of the current get area: the lowest a cursor may be moved back to.
    const uint8_t* Start() const { return start_; }

    // Takes one byte; false at the end of the input.
    bool Next(uint8_t& byte)
    {
        if (cursor_ == end_ && !Refill()) {
            return false;
        }
        byte = *cursor_++;
        return true;
    }

    // Takes the bytes before Cursor() from the stream buffer.
    void Commit();
    // Commit(), then looks at the stream buffer again (after the caller has read through it).
    void Acquire();
    // REQUIRES: Available() == 0. Moves to the stream buffer's next bytes; false at its end.
    bool Refill();

private:
    std::streambuf& buffer_;
    const uint8_t* start_ = nullptr;   // start of the current get area (or of single_)
    const uint8_t* taken_ = nullptr;   // bytes before this are already taken from buffer_
    const uint8_t* cursor_ = nullptr;
    const uint8_t* end_ = nullptr;
    bool owned_ = false;               // the current bytes are single_, taken already
    uint8_t single_ = 0;
};

}  // namespace Pressling
