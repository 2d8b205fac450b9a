// The compression library's own exception family. It derives from the standard exception
// class directly and shares nothing with the driver's Kelpwood family, so the library stays
// usable on its own; callers that need both catch them separately.
//
// Every exception carries one fixed message (copied at construction); the class tells the kind
// of failure:
//   IOException                   a bit stream ran out or was read at the wrong position
//   CompressionException          input a compressor cannot encode
//   DecompressionException        encoded data that is corrupt, truncated, too large or unsupported
//   UnimplementedException        codec parameters the library does not support
//   RollingOutputBufferException  a back-reference outside the Deflate output window
#pragma once

#include <exception>
#include <string>

namespace Pressling {

class Exception : public std::exception {
public:
    explicit Exception(const std::string& message) : message_(message) {}
    ~Exception() override = default;
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

class IOException : public Exception {
public:
    explicit IOException(const std::string& message) : Exception(message) {}
};

class CompressionException : public Exception {
public:
    explicit CompressionException(const std::string& message) : Exception(message) {}
};

class DecompressionException : public Exception {
public:
    explicit DecompressionException(const std::string& message) : Exception(message) {}
};

class UnimplementedException : public Exception {
public:
    explicit UnimplementedException(const std::string& message) : Exception(message) {}
};

class RollingOutputBufferException : public Exception {
public:
    explicit RollingOutputBufferException(const std::string& message) : Exception(message) {}
};

}  // namespace Pressling
