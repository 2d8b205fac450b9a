// Stream buffers and shorthands shared by the compression tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <sstream>
#include <streambuf>
#include <string>
#include <typeinfo>
#include <vector>

#include "compression/codec.h"

namespace PresslingTest {

using Bytes = std::vector<uint8_t>;

inline std::string Str(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

inline Bytes FromString(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Shows its data through get areas of at most `chunk` bytes, as a file buffer would; chunk 0
// keeps no get area at all and hands out one byte per underflow/uflow.
class ChunkedBuffer : public std::streambuf {
public:
    ChunkedBuffer(const std::string& data, size_t chunk) : data_(data), chunk_(chunk) {}

    // Bytes not yet taken by the reader.
    size_t Remaining() const { return data_.size() - Taken(); }

protected:
    int_type underflow() override
    {
        if (chunk_ == 0) {
            return next_ < data_.size() ? traits_type::to_int_type(data_[next_]) : traits_type::eof();
        }
        if (gptr() != nullptr && gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        next_ = Taken();
        if (next_ >= data_.size()) {
            setg(nullptr, nullptr, nullptr);
            return traits_type::eof();
        }
        char* start = data_.data() + next_;
        const size_t n = std::min(chunk_, data_.size() - next_);
        setg(start, start, start + n);
        next_ += n;
        return traits_type::to_int_type(*gptr());
    }
    int_type uflow() override
    {
        if (chunk_ == 0) {
            return next_ < data_.size() ? traits_type::to_int_type(data_[next_++]) : traits_type::eof();
        }
        return std::streambuf::uflow();
    }
    std::streamsize showmanyc() override { return 0; }

private:
    size_t Taken() const
    {
        if (chunk_ == 0 || gptr() == nullptr) {
            return next_;
        }
        return static_cast<size_t>(gptr() - data_.data());
    }

    std::string data_;
    size_t chunk_;
    size_t next_ = 0;
};

// Records the size of every block handed to it.
class RecordingBuffer : public std::streambuf {
public:
    std::string data;
    std::vector<size_t> writes;

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        data.append(s, static_cast<size_t>(n));
        writes.push_back(static_cast<size_t>(n));
        return n;
    }
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            data.push_back(traits_type::to_char_type(c));
            writes.push_back(1);
        }
        return traits_type::not_eof(c);
    }
};

// Runs a codec direction over bytes held in memory; the output produced before an exception
// is kept in `output` when one is given.
inline Bytes RunCodec(const std::function<void(std::istream&, std::ostream&)>& step, const Bytes& input,
                 std::string* output = nullptr)
{
    std::istringstream in(Str(input));
    std::ostringstream out;
    try {
        step(in, out);
    } catch (...) {
        if (output != nullptr) {
            *output = out.str();
        }
        throw;
    }
    return FromString(out.str());
}

inline Bytes Decompress(Pressling::IDecompressor& codec, const Bytes& input)
{
    return RunCodec([&](std::istream& in, std::ostream& out) { codec.Decompress(in, out); }, input);
}

inline Bytes Compress(Pressling::ICompressor& codec, const Bytes& input)
{
    return RunCodec([&](std::istream& in, std::ostream& out) { codec.Compress(in, out); }, input);
}

// What a decoding gave: the bytes, the exception (class and message, empty for none) and the
// input bytes left unread.
struct Outcome {
    std::string output;
    std::string error;
    size_t unread = 0;
    bool operator==(const Outcome&) const = default;
};

inline std::string Describe(const std::exception& e)
{
    return std::string(typeid(e).name()) + ": " + e.what();
}

// A decoder's Decompress through an output stream.
template <typename Codec>
Outcome ThroughStream(Codec& codec, const std::string& input)
{
    std::istringstream in(input);
    std::ostringstream out;
    Outcome outcome;
    try {
        codec.Decompress(in, out);
    } catch (const std::exception& e) {
        outcome.error = Describe(e);
    }
    outcome.output = out.str();
    outcome.unread = static_cast<size_t>(in.rdbuf()->in_avail());
    return outcome;
}

// The same decoder's DecompressInto, appending to a vector that already holds other bytes,
// which must stay as they were.
template <typename Codec>
Outcome IntoVector(Codec& codec, const std::string& input)
{
    static const std::string kEarlier = "earlier bytes";
    std::istringstream in(input);
    Bytes out(kEarlier.begin(), kEarlier.end());
    Outcome outcome;
    try {
        codec.DecompressInto(in, out);
    } catch (const std::exception& e) {
        outcome.error = Describe(e);
    }
    const std::string all = Str(out);
    if (all.compare(0, kEarlier.size(), kEarlier) != 0) {
        outcome.error += " (earlier bytes changed)";
    }
    outcome.output = all.substr(std::min(all.size(), kEarlier.size()));
    outcome.unread = static_cast<size_t>(in.rdbuf()->in_avail());
    return outcome;
}

// Deterministic test data: text-like, runs, and noise, so every codec path is taken.
inline Bytes MixedBytes(size_t size, uint32_t seed)
{
    Bytes out;
    out.reserve(size);
    uint32_t state = seed * 2654435761u + 1;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    static const char* words[] = {"label ", "printer ", "the ", "strip ", "raster ", "cut ", "gap ", "\n"};
    while (out.size() < size) {
        switch (next() % 4) {
        case 0:
            for (int i = 0; i < 50; ++i) {
                for (const char* p = words[next() % 8]; *p != '\0'; ++p) {
                    out.push_back(static_cast<uint8_t>(*p));
                }
            }
            break;
        case 1:
            out.insert(out.end(), next() % 700, static_cast<uint8_t>(next()));
            break;
        case 2:
            for (int i = 0; i < 300; ++i) {
                out.push_back(static_cast<uint8_t>(next()));
            }
            break;
        default:
            for (int i = 0; i < 400; ++i) {
                out.push_back(static_cast<uint8_t>(i / 3 + (next() % 3)));
            }
        }
    }
    out.resize(size);
    return out;
}

}  // namespace PresslingTest
