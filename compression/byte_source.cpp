#include "compression/byte_source.h"

#include <climits>

namespace Pressling {

namespace {

// The get area of a stream buffer is protected; a pointer to the inherited member, formed
// inside a derived class, reaches it on any stream buffer without copying anything.
struct GetArea : std::streambuf {
    static const uint8_t* Next(std::streambuf& b)
    {
        return reinterpret_cast<const uint8_t*>((b.*&GetArea::gptr)());
    }
    static const uint8_t* End(std::streambuf& b)
    {
        return reinterpret_cast<const uint8_t*>((b.*&GetArea::egptr)());
    }
    static void Advance(std::streambuf& b, int n) { (b.*&GetArea::gbump)(n); }
};

}  // namespace

void ByteSource::Commit()
{
    if (owned_) {
        return;
    }
    size_t used = static_cast<size_t>(cursor_ - taken_);
    while (used > 0) {
        const int step = used > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(used);
        GetArea::Advance(buffer_, step);
        used -= static_cast<size_t>(step);
    }
    taken_ = cursor_;
}

void ByteSource::Acquire()
{
    Commit();
    owned_ = false;
    start_ = taken_ = cursor_ = GetArea::Next(buffer_);
    end_ = GetArea::End(buffer_);
}

bool ByteSource::Refill()
{
    Commit();
    if (buffer_.sgetc() == std::streambuf::traits_type::eof()) {
        Acquire();
        return false;
    }
    Acquire();
    if (cursor_ == end_) {
        // A stream buffer without a get area: take its bytes one at a time.
        single_ = static_cast<uint8_t>(buffer_.sbumpc());
        owned_ = true;
        start_ = cursor_ = taken_ = &single_;
        end_ = &single_ + 1;
    }
    return true;
}

}  // namespace Pressling
