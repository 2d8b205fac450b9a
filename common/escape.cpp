#include "common/escape.h"

#include <array>
#include <cctype>

namespace Kelpwood {
namespace {

// The named escapes: the character after the backslash and the byte it stands for.
struct NamedEscape {
    char name;
    unsigned char byte;
};
constexpr NamedEscape kNamedEscapes[] = {
    {'0', 0x00}, {'\\', 0x5C}, {'"', 0x22}, {'a', 0x07}, {'b', 0x08}, {'e', 0x1B},
    {'f', 0x0C}, {'n', 0x0A},  {'r', 0x0D}, {'t', 0x09}, {'v', 0x0B},
};

// Both directions of the table indexed by byte, so the per-byte work is one load.
// kNoEscape marks a character (or byte) that the table does not hold.
constexpr int kNoEscape = -1;

struct EscapeTables {
    std::array<int, 256> byteOfName{};  // character after the backslash -> byte
    std::array<int, 256> nameOfByte{};  // raw byte -> character after the backslash
};

constexpr EscapeTables MakeTables()
{
    EscapeTables t;
    t.byteOfName.fill(kNoEscape);
    t.nameOfByte.fill(kNoEscape);
    for (const NamedEscape& e : kNamedEscapes) {
        t.byteOfName[static_cast<unsigned char>(e.name)] = e.byte;
        t.nameOfByte[e.byte] = static_cast<unsigned char>(e.name);
    }
    return t;
}

constexpr EscapeTables kTables = MakeTables();

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

char HexDigit(int value)
{
    if (value >= 0 && value <= 9)
        return static_cast<char>('0' + value);
    if (value >= 10 && value <= 15)
        return static_cast<char>('a' + value - 10);
    return 'x';
}

std::string Unescape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        const char c = text[i];
        // Only a backslash with at least one character after it can start an escape.
        if (c != '\\' || i + 1 == size) {
            out += c;
            ++i;
            continue;
        }
        const char next = text[i + 1];
        if (next == 'x') {
            if (i + 3 < size && IsHexDigit(text[i + 2]) && IsHexDigit(text[i + 3])) {
                out += static_cast<char>(16 * HexDigitValue(text[i + 2]) + HexDigitValue(text[i + 3]));
                i += 4;
            } else {
                // Not an escape: the backslash stays and the scan resumes at the x.
                out += c;
                ++i;
            }
            continue;
        }
        const int byte = kTables.byteOfName[static_cast<unsigned char>(next)];
        if (byte == kNoEscape)
            throw UnknownEscapeException(text.substr(i, 2));
        out += static_cast<char>(byte);
        i += 2;
    }
    return out;
}

std::string Escape(const std::string& bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const unsigned char byte = static_cast<unsigned char>(c);
        const int name = kTables.nameOfByte[byte];
        if (name != kNoEscape) {
            out += '\\';
            out += static_cast<char>(name);
        } else if (byte >= 0x80) {
            out += '\\';
            out += 'x';
            out += HexDigit(byte >> 4);
            out += HexDigit(byte & 0x0F);
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace Kelpwood
