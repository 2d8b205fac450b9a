#include "compression/rolling_output_buffer.h"

#include <algorithm>
#include <cstring>

#include "compression/back_reference.h"
#include "compression/exceptions.h"

namespace Pressling {

namespace {

// Room for decoding between two slides, beyond the window; each slide moves one window, so a
// larger area makes that copy rarer.
constexpr size_t kWorkingArea = 96 * 1024;
constexpr size_t kFirstSize = 4096;
// A vector's first room: decoders stop and start again at each new size, so a larger first
// step makes that rarer for the few-kilobyte outputs that TIFF strips often are; the limit
// still bounds it.
constexpr size_t kFirstTargetSize = 64 * 1024;

}  // namespace

RollingOutputBuffer::RollingOutputBuffer(uint32_t windowSize, std::ostream& stream, uint64_t limit)
    : windowSize_(windowSize),
      capacity_(windowSize + std::max(kWorkingArea, kMaxRoom)),
      limit_(limit),
      stream_(&stream),
      owned_(new uint8_t[kFirstSize + kOverrun]),
      data_(owned_.get()),
      size_(kFirstSize)
{
}

RollingOutputBuffer::RollingOutputBuffer(uint32_t windowSize, std::vector<uint8_t>& target, uint64_t limit)
    : windowSize_(windowSize), capacity_(0), limit_(limit), target_(&target), origin_(target.size())
{
    data_ = target.data() + origin_;
}

RollingOutputBuffer::~RollingOutputBuffer()
{
    try {
        Flush();
    } catch (...) {
        // Runs while a decoding failure propagates; the failure is what the caller must see.
    }
}

void RollingOutputBuffer::Flush()
{
    if (target_ != nullptr) {
        // Drops the room not used yet; the next append grows the vector again.
        target_->resize(origin_ + used_);
        data_ = target_->data() + origin_;
        size_ = used_;
        return;
    }
    if (used_ > unwritten_) {
        stream_->write(reinterpret_cast<const char*>(data_ + unwritten_), static_cast<std::streamsize>(used_ - unwritten_));
        unwritten_ = used_;
    }
}

void RollingOutputBuffer::GrowTarget(size_t room)
{
    // Doubling, so the vector is resized a few times per decoding; never past the limit, so a
    // small corrupt input cannot make it large.
    const uint64_t beforeLimit = Total() < limit_ ? limit_ - Total() : 0;
    const uint64_t wanted = std::max<uint64_t>({uint64_t{used_} + room, uint64_t{size_} * 2, kFirstTargetSize});
    const uint64_t size = wanted - used_ <= beforeLimit ? wanted : used_ + beforeLimit;
    if (size <= size_) {
        return;
    }
    target_->resize(origin_ + static_cast<size_t>(size) + kOverrun);
    data_ = target_->data() + origin_;
    size_ = static_cast<size_t>(size);
}

void RollingOutputBuffer::MakeRoom(size_t room)
{
    if (target_ != nullptr) {
        GrowTarget(room);
        return;
    }
    if (size_ < capacity_) {
        const size_t size = std::min(capacity_, std::max(size_ * 2, used_ + room));
        std::unique_ptr<uint8_t[]> grown(new uint8_t[size + kOverrun]);
        std::memcpy(grown.get(), data_, used_);
        owned_ = std::move(grown);
        data_ = owned_.get();
        size_ = size;
        if (size_ - used_ >= room) {
            return;
        }
    }
    Flush();
    const size_t keep = std::min(used_, windowSize_);
    std::memmove(data_, data_ + used_ - keep, keep);
    dropped_ += used_ - keep;
    used_ = keep;
    unwritten_ = keep;
}

void RollingOutputBuffer::CheckLimit(uint64_t count) const
{
    if (Total() > limit_ || count > limit_ - Total()) {
        throw DecompressionException(kOutputLimitMessage);
    }
}

void RollingOutputBuffer::Put(uint8_t byte)
{
    CheckLimit(1);
    if (used_ == size_) {
        MakeRoom(1);
    }
    data_[used_++] = byte;
}

void RollingOutputBuffer::Write(const uint8_t* bytes, size_t count)
{
    CheckLimit(count);
    while (count > 0) {
        if (used_ == size_) {
            MakeRoom(1);
        }
        const size_t n = std::min(count, size_ - used_);
        std::memcpy(data_ + used_, bytes, n);
        used_ += n;
        bytes += n;
        count -= n;
    }
}

void RollingOutputBuffer::Copy(uint32_t distance, uint32_t length)
{
    if (distance > Held()) {
        throw RollingOutputBufferException("Backwards distance exceeds available bytes");
    }
    if (distance == 0) {
        throw RollingOutputBufferException(
            "Internal inconsistency: first byte offset exceeds existing data count");
    }
    CheckLimit(length);
    while (length > 0) {
        if (used_ == size_) {
            MakeRoom(1);  // keeps the whole window, so distance still reaches its bytes
        }
        const size_t n = std::min<size_t>(length, size_ - used_);
        // The scratch bytes after size_ take what the whole-word copy writes past n.
        CopyBackReference(data_ + used_, distance, n);
        used_ += n;
        length -= static_cast<uint32_t>(n);
    }
}

}  // namespace Pressling
