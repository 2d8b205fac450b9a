/*
 * Builds the message texts of the argument exceptions. The constructors call these before handing
 * the text to the Exception base, so every bad count, value or range is worded the same way.
 */
#include "tool/exceptions.h"

#include <cstdio>

namespace Kelpwood::ZAVTool {

namespace {

std::string FixedSixDecimals(double value)
{
    // snprintf stops at sizeof text, so a longer result would be cut rather than overrun. NaN and
    // infinity print as "nan" and "inf".
    char text[512];  // "%f" of the largest double is 316 characters
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

std::string MakeOutOfRangeMessage(const std::string& name, double value, double minimum, double maximum)
{
    return "Argument \"" + name + "\" out of range (" + FixedSixDecimals(value) + "). Min = " +
           FixedSixDecimals(minimum) + ", max = " + FixedSixDecimals(maximum);
}

}  // namespace

std::string MakeInvalidArgumentMessage(const std::string& name, const std::string& value)
{
    return "Invalid value for argument \"" + name + "\": " + value;
}

std::string MakeArgumentCountMessage(int32_t given, int32_t expected, int32_t optional)
{
    std::string message = "Unexpected number of arguments given (" + std::to_string(given) + "). Expected " +
                          std::to_string(expected) + " arguments";
    // A zero or negative optional count adds nothing: (3, 2, 0) gives "Unexpected number of
    // arguments given (3). Expected 2 arguments".
    if (optional > 0)
        message += " (with " + std::to_string(optional) + " optional arguments)";
    return message;
}

// The whole message is composed in the initializer, because Exception receives it only as a
// constructor argument.
ArgumentOutOfRangeException::ArgumentOutOfRangeException(const std::string& name, double value, double minimum,
                                                         double maximum)
    : Exception(MakeOutOfRangeMessage(name, value, minimum, maximum))
{
}

}  // namespace Kelpwood::ZAVTool
