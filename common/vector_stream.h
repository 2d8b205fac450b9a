// Stream buffers over byte vectors, so that codecs written against std::istream and
// std::ostream can read from and append to the std::vector<uint8_t> that holds printer
// data, compressed strips and graphics, without copying it.
//
//   std::vector<uint8_t> out;
//   Kelpwood::BasicOutputVectorStreamBuffer outBuffer(out);
//   std::ostream os(&outBuffer);            // every write lands in `out` at once
//
//   Kelpwood::BasicInputVectorStreamBuffer inBuffer(data);
//   std::istream is(&inBuffer);             // reads data[0 .. data.size())
//
// Both are templates over the stream's character type and the vector's element type
// (the driver uses char over uint8_t, the defaults); the two must be one byte wide.
#pragma once

#include <cstdint>
#include <istream>
#include <streambuf>
#include <vector>

namespace Kelpwood {

// Appends everything written to a vector that the caller owns and that outlives the
// buffer. There is no put area: each character reaches the vector immediately, so no
// flush is ever needed. Bytes already in the vector stay in front.
template <typename CharT = char, typename ElementT = uint8_t>
class BasicOutputVectorStreamBuffer : public std::basic_streambuf<CharT> {
    static_assert(sizeof(CharT) == 1 && sizeof(ElementT) == 1, "byte streams only");

public:
    using Base = std::basic_streambuf<CharT>;
    using typename Base::int_type;
    using typename Base::traits_type;

    explicit BasicOutputVectorStreamBuffer(std::vector<ElementT>& target) : target_(&target) {}

protected:
    std::streamsize xsputn(const CharT* s, std::streamsize count) override
    {
        if (count <= 0) {
            return 0;
        }
        const auto* first = reinterpret_cast<const ElementT*>(s);
        target_->insert(target_->end(), first, first + count);
        return count;
    }

    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);  // a flush request: nothing is buffered
        }
        target_->push_back(static_cast<ElementT>(traits_type::to_char_type(c)));
        return c;
    }

private:
    std::vector<ElementT>* target_;
};

// Reads the bytes of a vector that the caller owns; the vector must neither change nor
// die while the buffer is in use. The get area is the whole data, so reads are plain
// pointer moves. Seeks are byte offsets from the first byte and must stay within
// [0, size] and use the input mode alone; any other seek fails with the standard
// invalid position (-1) and leaves the read position where it was.
template <typename CharT = char, typename ElementT = uint8_t>
class BasicInputVectorStreamBuffer : public std::basic_streambuf<CharT> {
    static_assert(sizeof(CharT) == 1 && sizeof(ElementT) == 1, "byte streams only");

public:
    using Base = std::basic_streambuf<CharT>;
    using typename Base::off_type;
    using typename Base::pos_type;

    explicit BasicInputVectorStreamBuffer(const std::vector<ElementT>& source)
    {
        // The get area is declared mutable by std::basic_streambuf but is only read.
        auto* first = reinterpret_cast<CharT*>(const_cast<ElementT*>(source.data()));
        this->setg(first, first, first + source.size());
    }

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                     std::ios_base::openmode mode = std::ios_base::in) override
    {
        const off_type invalid(-1);
        if (mode != std::ios_base::in) {
            return pos_type(invalid);
        }
        const off_type size = this->egptr() - this->eback();
        off_type base = 0;
        if (direction == std::ios_base::cur) {
            base = this->gptr() - this->eback();
        } else if (direction == std::ios_base::end) {
            base = size;
        } else if (direction != std::ios_base::beg) {
            return pos_type(invalid);
        }
        // base is within [0, size], so these comparisons cannot overflow.
        if (offset < -base || offset > size - base) {
            return pos_type(invalid);
        }
        const off_type target = base + offset;
        this->setg(this->eback(), this->eback() + target, this->egptr());
        return pos_type(target);
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode mode = std::ios_base::in) override
    {
        return this->seekoff(off_type(position), std::ios_base::beg, mode);
    }
};

// Everything the stream delivers from its current position to its end, read in blocks
// of 1024 bytes. A stream that has already failed gives an empty vector; a read error
// ends the data just like the end of the input (no error of its own).
std::vector<uint8_t> ReadWholeStream(std::istream& stream);

}  // namespace Kelpwood
