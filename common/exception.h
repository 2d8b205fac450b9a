// The driver's exception family. Every failure of the driver's own code is thrown as
// a Kelpwood::Exception (or a subclass declared next to the code that throws it); the
// class tells the kind of failure, what() the text that the programs print.
// The Pressling:: and Pixmill:: libraries have families of their own, unrelated to this one.
#pragma once

#include <exception>
#include <string>

namespace Kelpwood {

class Exception : public std::exception {
public:
    explicit Exception(const std::string& message) : message_(message) {}
    ~Exception() override = default;
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Reading from or writing to a stream, a file or a device failed.
class IOException : public Exception {
public:
    explicit IOException(const std::string& message) : Exception(message) {}
};

// A state the surrounding code never expects (a value outside an enumeration,
// a request larger than a system call can take).
class InternalInconsistencyException : public Exception {
public:
    explicit InternalInconsistencyException(const std::string& message) : Exception(message) {}
};

}  // namespace Kelpwood
