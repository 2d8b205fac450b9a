/*
 * Tests the library's byte escaping in both directions: pairs that must round-trip, inputs only
 * Unescape accepts, unknown escapes that must throw, and a pass over all 256 byte values. Unescape
 * leaves anything that is not a complete escape unchanged and keeps scanning after it. It throws
 * UnknownEscapeException, whose message is the backslash and the one character after it. The hex
 * digit helpers are checked at their boundaries and outside them.
 */
#include "common/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Kelpwood::Escape;
using Kelpwood::Unescape;
using Kelpwood::UnknownEscapeException;
using namespace std::string_literals;

// Each table entry reads {escaped, raw}, in that order.
struct Case {
    std::string escaped;
    std::string raw;
};

// Pairs that hold in both directions: Escape(raw) == escaped and Unescape(escaped) == raw.
TEST(EscapeTest, NamedEscapesBothWays)
{
    // The "s" suffix matters wherever a NUL is involved: "\0"s is a one-byte string, while a plain
    // "\0" would become an empty std::string.
    const Case cases[] = {
        {"", ""},
        {"\\0", "\0"s},
        {"\\\\", "\\"},
        {"\\\"", "\""},
        {"\\a\\b\\e\\f\\n\\r\\t\\v", "\a\b\x1b\f\n\r\t\v"},
        {"\\xe9", "\xe9"},
        {"\\x80\\xff", "\x80\xff"},
        {"{C|}\\n", "{C|}\n"},
        {"\x01\x7f", "\x01\x7f"},  // other control characters pass unchanged
    };
    // Streaming c.escaped into each expectation labels a failure with the entry that broke.
    for (const Case& c : cases) {
        EXPECT_EQ(Escape(c.raw), c.escaped) << c.escaped;
        EXPECT_EQ(Unescape(c.escaped), c.raw) << c.escaped;
    }
}

// These inputs never come out of Escape, for example an upper-case hex digit or "\x41" for a
// printable 'A'. Unescape must still decode them, and it must leave incomplete forms as they are.
TEST(EscapeTest, UnescapeOnlyForms)
{
    const Case cases[] = {
        {"\\x41", "A"},
        {"\\x4a\\x4A", "JJ"},
        {"\\x4", "\\x4"},            // too few digits: not an escape
        {"\\xZ1", "\\xZ1"},
        {"\\x", "\\x"},
        {"\\\\x41", "\\x41"},        // the doubled backslash is one escape
        {"end\\", "end\\"},          // a backslash at the very end stays
        {"\\x00", "\0"s},
        {"a\\x4\\n", "a\\x4\n"},     // the scan goes on after a non-escape
    };
    for (const Case& c : cases)
        EXPECT_EQ(Unescape(c.escaped), c.raw) << c.escaped;
}

// The message is always exactly two characters, whatever follows: "ab\X41" reports "\X", not
// "\X41".
TEST(EscapeTest, UnknownEscapeNamesTheSequence)
{
    const std::string cases[] = {"\\Q", "ab\\X41", "\\\n", "\\1", "x\\E"};
    const std::string expected[] = {"\\Q", "\\X", "\\\n", "\\1", "\\E"};
    // The cases and expected arrays are parallel and must stay the same length and order.
    for (size_t i = 0; i < std::size(cases); ++i) {
        try {
            Unescape(cases[i]);
            // ADD_FAILURE records the failure but lets the loop go on to the remaining cases.
            ADD_FAILURE() << "no exception for " << cases[i];
        } catch (const UnknownEscapeException& e) {
            EXPECT_EQ(e.what(), expected[i]);
        }
    }
}

// Escape of all 256 bytes must invert exactly, and its output may contain only ASCII with no NUL
// and no bare quote.
TEST(EscapeTest, EveryByteRoundTripsAndEscapedTextIsPrintable)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const std::string escaped = Escape(all);
    EXPECT_EQ(Unescape(escaped), all);
    for (size_t i = 0; i < escaped.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(escaped[i]);
        EXPECT_LT(c, 0x80);
        EXPECT_NE(c, 0);
        EXPECT_NE(c, '"');
        // Skipping the character after a backslash is needed because the escape for a quote,
        // "\\\"", itself contains a quote.
        if (c == '\\')
            ++i;  // the character after a backslash belongs to the escape
    }
}

// HexDigitValue gives 0 for a non-hex character such as 'g'. HexDigit writes lower case and gives
// 'x' for anything outside 0 to 15.
TEST(EscapeTest, HexDigits)
{
    EXPECT_EQ(Kelpwood::HexDigitValue('0'), 0);
    EXPECT_EQ(Kelpwood::HexDigitValue('9'), 9);
    EXPECT_EQ(Kelpwood::HexDigitValue('a'), 10);
    EXPECT_EQ(Kelpwood::HexDigitValue('F'), 15);
    EXPECT_EQ(Kelpwood::HexDigitValue('g'), 0);
    EXPECT_EQ(Kelpwood::HexDigit(0), '0');
    EXPECT_EQ(Kelpwood::HexDigit(9), '9');
    EXPECT_EQ(Kelpwood::HexDigit(10), 'a');
    EXPECT_EQ(Kelpwood::HexDigit(15), 'f');
    EXPECT_EQ(Kelpwood::HexDigit(16), 'x');
    EXPECT_EQ(Kelpwood::HexDigit(-1), 'x');
}

}  // namespace
