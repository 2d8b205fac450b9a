// The utility's own exception classes. Each builds its message in its constructor; the
// utility's main prints the message (ResponseException and its subclass with exit status
// 2, every other class of the driver's family with exit status 1).
#pragma once

#include <cstdint>
#include <string>

#include "common/exception.h"

namespace Kelpwood {

// A feature the utility does not have.
class UnimplementedException : public Exception {
public:
    explicit UnimplementedException(const std::string& message) : Exception(message) {}
};

// Malformed input of a command (the render command's ZOLC file).
class InvalidFormatException : public Exception {
public:
    explicit InvalidFormatException(const std::string& message) : Exception(message) {}
};

namespace ZAVTool {

// "Invalid value for argument \"<name>\": <value>"
std::string MakeInvalidArgumentMessage(const std::string& name, const std::string& value);

// "Unexpected number of arguments given (<given>). Expected <expected> arguments", and
// " (with <optional> optional arguments)" when optional is above 0.
std::string MakeArgumentCountMessage(int32_t given, int32_t expected, int32_t optional);

// A command argument that is not accepted.
class InvalidArgumentException : public Exception {
public:
    InvalidArgumentException(const std::string& name, const std::string& value)
        : Exception(MakeInvalidArgumentMessage(name, value))
    {
    }
    explicit InvalidArgumentException(const std::string& message) : Exception(message) {}
};

class InvalidNumberOfArgumentsException : public Exception {
public:
    InvalidNumberOfArgumentsException(int32_t given, int32_t expected, int32_t optional)
        : Exception(MakeArgumentCountMessage(given, expected, optional))
    {
    }
};

// The printer answered unexpectedly.
class ResponseException : public Exception {
public:
    explicit ResponseException(const std::string& message) : Exception(message) {}
};

// The printer's answer was invalid.
class InvalidResponseException : public ResponseException {
public:
    explicit InvalidResponseException(const std::string& message) : ResponseException(message) {}
};

// "Argument \"<name>\" out of range (<value>). Min = <minimum>, max = <maximum>", each
// number as "%f" writes it (60.000000).
class ArgumentOutOfRangeException : public Exception {
public:
    ArgumentOutOfRangeException(const std::string& name, double value, double minimum, double maximum);
};

}  // namespace ZAVTool
}  // namespace Kelpwood
