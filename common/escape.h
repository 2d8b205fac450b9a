// Backslash escapes for texts that end up as raw printer data (PPD insertions, the
// utility's escaped ZOLC command, serialised job options).
//
// Escape table (a backslash followed by the character on the left):
//   \0 00   \\ 5C   \" 22   \a 07   \b 08   \e 1B   \f 0C   \n 0A   \r 0D   \t 09   \v 0B
// plus \xHH for any byte (two hexadecimal digits, either case, when unescaping).
//
//   Unescape(text)  decodes every escape, scanning left to right without overlap: a
//                   backslash followed by x and two hex digits, or by any one character
//                   other than a lower-case x. A backslash followed by x without two hex
//                   digits, and a backslash that ends the text, are copied unchanged.
//                   Throws UnknownEscapeException (message: the backslash and the
//                   character) for any other escape, "\X" and a backslash before a line
//                   feed included.
//   Escape(bytes)   writes the table's escape for the table's bytes, \xhh (lower case) for
//                   bytes 80..FF, every other byte unchanged. Never fails;
//                   Unescape(Escape(s)) == s for every s.
#pragma once

#include <string>

#include "common/exception.h"

namespace Kelpwood {

class UnknownEscapeException : public Exception {
public:
    explicit UnknownEscapeException(const std::string& sequence) : Exception(sequence) {}
};

std::string Unescape(const std::string& text);
std::string Escape(const std::string& bytes);

// 0..9 for '0'..'9', 10..15 for 'a'..'f' and 'A'..'F', 0 for anything else.
int HexDigitValue(char c);

// '0'..'9' and 'a'..'f' for 0..15, 'x' for any other value.
char HexDigit(int value);

}  // namespace Kelpwood
