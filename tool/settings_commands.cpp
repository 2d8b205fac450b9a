// setfineadjustments, setipv4 and setport: settings stored in the label printer. The
// printer sends no answer to these commands.
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "tool/commands.h"
#include "tool/exceptions.h"

namespace Kelpwood::ZAVTool::Commands {

namespace {

class FixedPointException : public Exception {
public:
    FixedPointException() : Exception("Invalid floating point") {}
};

class IPV4AddressParseException : public Exception {
public:
    IPV4AddressParseException() : Exception("Invalid IP address format") {}
};

using Octets = std::array<int32_t, 4>;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A whole word of the form [-|+]d{1,5}[.d], in tenths: "1.5" 15, "-2" -20, "-0" 0.
int32_t ParseFixedPoint(const std::string& text)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t digitsStart = i;
    int32_t whole = 0;
    while (i < text.size() && IsDigit(text[i]) && i - digitsStart < 5)
        whole = whole * 10 + (text[i++] - '0');
    if (i == digitsStart)
        throw FixedPointException();
    int32_t tenth = 0;
    if (i < text.size() && text[i] == '.') {
        if (i + 1 >= text.size() || !IsDigit(text[i + 1]))
            throw FixedPointException();
        tenth = text[i + 1] - '0';
        i += 2;
    }
    if (i != text.size())
        throw FixedPointException();
    const int32_t value = whole * 10 + tenth;
    return negative ? -value : value;
}

// Formatted stream input: number, character, number, character, number, character,
// number; white space before each item is skipped, characters after the fourth number
// are not looked at ("10.0.0.5x" gives 10.0.0.5).
Octets ParseIPv4Address(const std::string& text)
{
    std::istringstream input(text);
    Octets octets{};
    for (std::size_t i = 0; i < octets.size(); ++i) {
        if (i > 0) {
            char separator = 0;
            if (!(input >> separator) || separator != '.')
                throw IPV4AddressParseException();
        }
        if (!(input >> octets[i]) || octets[i] < 0 || octets[i] > 255)
            throw IPV4AddressParseException();
    }
    return octets;
}

// The first prefixLength bits set, most significant bit of the first octet first.
Octets MakeNetmask(uint32_t prefixLength)
{
    if (prefixLength > 32)
        throw IPV4AddressParseException();
    Octets octets{};
    for (uint32_t bit = 0; bit < prefixLength; ++bit)
        octets[bit / 8] |= 0x80 >> (bit % 8);
    return octets;
}

// The standard string-to-int conversion: leading white space, a sign, the longest run of
// digits, the rest ignored. False for a text without digits or outside 32 bits.
bool ConvertInt32(const std::string& text, int32_t& value)
{
    errno = 0;
    char* end = nullptr;
    const long converted = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || converted < INT32_MIN || converted > INT32_MAX)
        return false;
    value = static_cast<int32_t>(converted);
    return true;
}

// A TCP port word: a whole number from 0 to 65535 in decimal digits only (0: disabled).
// Anything else is refused before a command is sent, so the printer never receives a
// port that the user did not ask for.
int32_t ParsePortWord(const std::string& word)
{
    int32_t port = 0;
    bool valid = !word.empty() && word.size() <= 5;
    for (const char c : word) {
        if (!IsDigit(c)) {
            valid = false;
            break;
        }
        port = port * 10 + (c - '0');
    }
    if (!valid || port > 65535)
        throw InvalidArgumentException("port", word);
    return port;
}

void SendAddress(Printer& printer, const char* commandTemplate, const Octets& octets)
{
    printer.SendCommand(commandTemplate, static_cast<uint32_t>(octets[0]), static_cast<uint32_t>(octets[1]),
                        static_cast<uint32_t>(octets[2]), static_cast<uint32_t>(octets[3]));
}

// What parse returns, or InvalidArgumentException(name, word) when it cannot read the word.
template <typename Parse>
Octets OrInvalidArgument(Parse parse, const char* name, const std::string& word)
{
    try {
        return parse();
    } catch (const IPV4AddressParseException&) {
        throw InvalidArgumentException(name, word);
    }
}

struct Adjustment {
    const char* name;
    int32_t limitTenths;
};

}  // namespace

void SetFineAdjustments(Printer& printer, const std::vector<std::string>& arguments)
{
    if (arguments.size() != 3)
        throw InvalidNumberOfArgumentsException(CountOf(arguments), 3, 0);
    static constexpr Adjustment kAdjustments[3] = {{"feed", 500}, {"cutstrip", 500}, {"backfeed", 99}};
    int32_t values[3] = {};
    for (std::size_t i = 0; i < 3; ++i) {
        const Adjustment& adjustment = kAdjustments[i];
        try {
            values[i] = ParseFixedPoint(arguments[i]);
        } catch (const FixedPointException&) {
            throw InvalidArgumentException(adjustment.name, arguments[i]);
        }
        if (values[i] < -adjustment.limitTenths || values[i] > adjustment.limitTenths)
            throw ArgumentOutOfRangeException(adjustment.name, values[i] / 10.0, -adjustment.limitTenths / 10.0,
                                              adjustment.limitTenths / 10.0);
    }
    printer.SendCommand("AX;+bbb,+ddd,+ff", values[0], values[1], values[2]);
}

void SetIPv4(Printer& printer, const std::vector<std::string>& arguments)
{
    if (arguments.size() < 2 || arguments.size() > 3)
        throw InvalidNumberOfArgumentsException(CountOf(arguments), 2, 1);
    const int32_t port = arguments.size() == 3 ? ParsePortWord(arguments[2]) : -1;

    const std::string& ip = arguments[0];
    const std::size_t slash = ip.find('/');
    if (slash == std::string::npos)
        throw InvalidArgumentException("ip", ip);
    int32_t prefix = 0;
    if (!ConvertInt32(ip.substr(slash + 1), prefix))
        throw InvalidArgumentException("ip", ip);

    // Every word is checked before the first command leaves: a typo must not leave the
    // printer with a new address and an old gateway, perhaps out of reach.
    const Octets address = OrInvalidArgument([&] { return ParseIPv4Address(ip.substr(0, slash)); }, "ip", ip);
    const Octets netmask = OrInvalidArgument([&] { return MakeNetmask(static_cast<uint32_t>(prefix)); }, "ip", ip);
    const Octets gateway = OrInvalidArgument([&] { return ParseIPv4Address(arguments[1]); }, "gw", arguments[1]);

    SendAddress(printer, "IP;2,aaa,bbb,ccc,ddd", address);
    SendAddress(printer, "IP;3,aaa,bbb,ccc,ddd", netmask);
    SendAddress(printer, "IP;4,aaa,bbb,ccc,ddd", gateway);
    if (port == 0)
        printer.SendCommand("IS;a,bbbbb", int32_t{0}, int32_t{0});
    else if (port > 0)
        printer.SendCommand("IS;a,bbbbb", int32_t{1}, static_cast<uint32_t>(port));
}

void SetPort(Printer& printer, const std::vector<std::string>& arguments)
{
    if (arguments.size() != 1)
        throw InvalidNumberOfArgumentsException(CountOf(arguments), 1, 0);
    const int32_t port = ParsePortWord(arguments[0]);
    printer.SendCommand("IS;a,bbbbb", int32_t{port != 0 ? 1 : 0}, port);
}

}  // namespace Kelpwood::ZAVTool::Commands
