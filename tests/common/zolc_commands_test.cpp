/*
 * Tests the ZOLC command template formatter, FormatCommand, and the helpers built on it. In a
 * template, a placeholder is a run of one repeated lower-case letter, optionally preceded by '+'
 * and followed by '*' (big-endian binary), '$' (upper-case hex) or '/N' (a length limit);
 * everything else is copied as it stands. Each placeholder takes the next argument, and the
 * argument's type decides how the field is rendered; a value too wide for its field keeps its
 * leading characters. The tests cover wrong argument counts and unsupported integer forms,
 * PlaceholderLimit and FieldMaximum, failed streams, and a random cross-check of the placeholder
 * scanner against a regular expression.
 */
#include "common/zolc_commands.h"

#include <gtest/gtest.h>

#include <random>
// GCC 12 warns about its own std::regex internals when optimising with the sanitizers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace Z = Kelpwood::ZOLCCommands;
using Kelpwood::CommandException;

// Each value goes through MakeArgument, so its C++ type picks the argument class: int, unsigned,
// std::string, byte vector, char or NegativeZero.
template <typename... Values>
Z::ArgumentList Args(Values... values)
{
    return Z::ArgumentList{Z::MakeArgument(values)...};
}

// Builds expected binary output from integers, including NUL and high bytes that a string literal
// would cut or make hard to read.
std::string Bytes(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes) {
        s.push_back(static_cast<char>(b));
    }
    return s;
}

// Requires FormatCommand to report success and returns what it wrote; a failure message names the
// template.
std::string Format(const std::string& commandTemplate, const Z::ArgumentList& arguments)
{
    std::ostringstream out;
    EXPECT_TRUE(Z::FormatCommand(out, commandTemplate, arguments)) << commandTemplate;
    return out.str();
}

struct FormatCase {
    std::string commandTemplate;
    Z::ArgumentList arguments;
    std::string expected;
};

// The worked examples of the template grammar, byte for byte, and its corners.
TEST(ZOLCCommands, FormatsTemplates)
{
    using NZ = Z::NegativeZero;
    const std::vector<uint8_t> sgData = {0x80, 0x01, 0xFF};
    // Width is the letter count. '+' adds a sign in front of signed values, so 5 in "+bbb" gives
    // "+005", while "bbb" gives -5 as "0-5". Cutting keeps leading characters: 1234 in "+bbb"
    // gives "+123", and 31 in "e$" gives "1F", cut to "1". Neighbouring different letters are
    // separate placeholders: "abcde" takes five arguments. Upper-case letters are copied as they
    // stand, "/0" means no limit, and a char argument is written once, whatever the width.
    const FormatCase cases[] = {
        {"AX;+bbb,+ddd,+ff", Args(5, -12, 0), "AX;+005,-012,+00"},
        {"AX;+bbb,+ddd,+ff", Args(500, -500, -99), "AX;+500,-500,-99"},
        {"AX;+bbb,+ddd,+ff", Args(1234, 7, 100), "AX;+123,+007,+10"},
        {"AY;+aa,1", Args(NZ{}), "AY;-00,1"},
        {"AY;+aa,0", Args(-7), "AY;-07,0"},
        {"+bbb,", Args(NZ{}), "-000,"},
        {"Daaaa,bbbb,cccc", Args(1030u, 1000u, 60u), "D1030,1000,0060"},
        {"Daaaa,bbbb,cccc", Args(12345u, 5u, 0u), "D1234,0005,0000"},
        {"IP;2,aaa,bbb,ccc,ddd", Args(192u, 168u, 10u, 1u), "IP;2,192,168,010,001"},
        {"IS;a,bbbbb", Args(1, 9100), "IS;1,09100"},
        {"T;abcde", Args(1, 0, std::string("C"), 3, 0), "T;10C30"},
        {"XS;I,aaaa,bbbcde$fgh", Args(1u, 0, 2u, std::string("C"), 3u, 0u, 0, 1), "XS;I,0001,0002C3001"},
        {"XS;I,aaaa,bbbcde$fgh", Args(1u, 0, 2u, std::string("C"), 31u, 0u, 0, 1), "XS;I,0001,0002C1001"},
        {"SG;aaaa,bbbb,cccc,dddd,e,g/0", Args(0u, 0u, 16u, 2u, '0', sgData),
         "SG;0000,0000,0016,0002,0," + Bytes({0x80, 0x01, 0xFF})},
        {"WS", Args(), "WS"},
        // Single placeholders.
        {"bbb", Args(-5), "0-5"},
        {"+bb", Args(5u), "005"},
        {"aa*", Args(4660), Bytes({0x12, 0x34})},
        {"a*", Args(4660u), Bytes({0x34})},
        {"aaaa*", Args(-2), Bytes({0xFF, 0xFF, 0xFF, 0xFE})},
        {"+a*", Args(258u), Bytes({0x01, 0x02})},
        {"ee$", Args(255u), "FF"},
        {"ee$", Args(4096u), "10"},
        {"aaa$", Args(-1), "FFF"},
        {"aaaaaaaa$", Args(-1), "FFFFFFFF"},
        {"aaaaa$", Args(0xABu), "000AB"},
        {"bb$", Args(NZ{}), "-0"},
        {"b$", Args(NZ{}), "-0"},
        {"bbbb*", Args(NZ{}), "-000"},
        {"a", Args(NZ{}), "-"},
        {"w/3", Args(std::string("ABCDE")), "ABC"},
        {"ww", Args(std::string("ABCDE")), "AB"},
        {"w/0", Args(std::string("ABCDE")), "ABCDE"},
        {"w/12", Args("ABCDE"), "ABCDE"},
        {"g/2", Args(std::vector<uint8_t>{1, 2, 3}), Bytes({1, 2})},
        {"g", Args(std::vector<uint8_t>{1, 2, 3}), Bytes({1})},
        {"g/9", Args(std::vector<uint8_t>{0, 2, 3}), Bytes({0, 2, 3})},
        {"eee", Args('X'), "X"},
        {"e/5", Args('\0'), Bytes({0})},
        {"x+y", Args(1, 2), "1+2"},
        // Signs: a zero gets the '+', a value too wide keeps its leading characters.
        {"+ff", Args(0), "+00"},
        {"+ff", Args(-3), "-03"},
        {"+ff", Args(100), "+10"},
        {"aaaa", Args(12345), "1234"},
        {"+aaa", Args(-1234), "-123"},
        {"+aaaaaaaaaaaa", Args(-2147483647 - 1), "-002147483648"},
        {"aaaaaaaaaa", Args(4294967295u), "4294967295"},
        // Literal text: marks that do not touch a letter run, upper case, digits.
        {"A+B", Args(), "A+B"},
        {"a**", Args(0x41u), "A*"},
        {"a$$", Args(10u), "A$"},
        {"++a", Args(7), "++7"},
        {"a/X", Args(3), "3/X"},
        {"aab", Args(12, 3), "123"},
        {"aaa/", Args(5), "005/"},
        {"Z9;", Args(), "Z9;"},
        // Empty strings and buffers write nothing and succeed.
        {"[a]", Args(std::string()), "[]"},
        {"[a/0]", Args(std::string()), "[]"},
        {"[g/4]", Args(std::vector<uint8_t>()), "[]"},
    };
    // Each failing template is named in the message.
    for (const FormatCase& c : cases) {
        EXPECT_EQ(Format(c.commandTemplate, c.arguments), c.expected) << c.commandTemplate;
    }
}

// The variadic overload wraps each value as Args does. Here "d" receives the string "r", and "ff"
// with 24 gives "24".
TEST(ZOLCCommands, ValueFormMatchesVectorForm)
{
    std::ostringstream out;
    std::string title = "XY";
    EXPECT_TRUE(Z::FormatCommand(out, "XBaa;bbbb,cccc,d,Tff,Gk,Vs,Btt=w/512", 0, 0, 0, "r", 24, 0, 1, 3, title));
    EXPECT_EQ(out.str(), "XB00;0000,0000,r,T24,G0,V1,B03=XY");

    std::ostringstream none;
    EXPECT_TRUE(Z::FormatCommand(none, "WS"));
    EXPECT_EQ(none.str(), "WS");

    std::ostringstream fromList;
    const Z::ArgumentList list = Args(7);
    EXPECT_TRUE(Z::FormatCommand(fromList, "a", list));
    EXPECT_EQ(fromList.str(), "7");
}

TEST(ZOLCCommands, LimitCutsLongStrings)
{
    // With 600 characters against "w/512", the limit cuts the output to exactly 512.
    const std::string text(600, 'q');
    std::ostringstream out;
    Z::FormatCommand(out, "B=w/512", text);
    EXPECT_EQ(out.str(), "B=" + std::string(512, 'q'));
}

// The small class formats one byte and the large class eight, in decimal, binary and hex. As with
// unsigned ints, a '+' on an unsigned value adds one zero-padded digit instead of a sign: "+aa"
// with 5 gives "005".
TEST(ZOLCCommands, SmallAndLargeIntegerClasses)
{
    EXPECT_EQ(Format("aaaa", {std::make_shared<Z::USmallIntegerArgument>(uint8_t{200})}), "0200");
    EXPECT_EQ(Format("a*", {std::make_shared<Z::USmallIntegerArgument>(uint8_t{0xAB})}), Bytes({0xAB}));
    EXPECT_EQ(Format("+aa", {std::make_shared<Z::USmallIntegerArgument>(uint8_t{5})}), "005");
    EXPECT_EQ(Format("aaaaaaaa*", {std::make_shared<Z::ULargeIntegerArgument>(uint64_t{0x0102030405060708})}),
              Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(Format(std::string(16, 'a') + "$", {std::make_shared<Z::ULargeIntegerArgument>(~uint64_t{0})}),
              "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(Format(std::string(20, 'a'), {std::make_shared<Z::ULargeIntegerArgument>(~uint64_t{0})}),
              "18446744073709551615");
}

TEST(ZOLCCommands, WrongArgumentCountWritesNothing)
{
    // The count is checked before anything is written, so the output stays empty and the message
    // quotes the template.
    for (const auto& arguments : {Args(), Args(1, 2)}) {
        std::ostringstream out;
        try {
            Z::FormatCommand(out, "Daaaa", arguments);
            ADD_FAILURE() << "no exception";
        } catch (const CommandException& e) {
            EXPECT_STREQ(e.what(), "Wrong number of arguments for command: Daaaa");
        }
        EXPECT_EQ(out.str(), "");
    }
    std::ostringstream out;
    // A template with no placeholder still rejects a surplus argument.
    EXPECT_THROW(Z::FormatCommand(out, "WS", 1), CommandException);
}

// An integer cannot be cut to a limit, and a binary field wider than the value's bytes
// has nothing to show; both refuse, after the text before the placeholder was written.
TEST(ZOLCCommands, UnsupportedIntegerPlaceholders)
{
    struct Case {
        std::string commandTemplate;
        Z::ArgumentList arguments;
        std::string writtenBefore;
    };
    // Each case fails at the first bad placeholder, and writtenBefore is the text already written
    // before it. The bad forms are an integer with a "/N" limit, a binary width of 5 for a 4-byte
    // int, "+aaaa*" on an unsigned value, a 2-byte field for a 1-byte value, and a 9-byte field
    // for an 8-byte value.
    const Case cases[] = {
        {"Xa,b/3", Args(1, 2), "X1,"},
        {"b/0", Args(2u), ""},
        {"Q aaaaa*", Args(1), "Q "},
        {"+aaaa*", Args(1u), ""},
        {"aa*", {std::make_shared<Z::USmallIntegerArgument>(uint8_t{1})}, ""},
        {"aaaaaaaaa*", {std::make_shared<Z::ULargeIntegerArgument>(uint64_t{1})}, ""},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        try {
            Z::FormatCommand(out, c.commandTemplate, c.arguments);
            ADD_FAILURE() << "no exception for " << c.commandTemplate;
        } catch (const CommandException& e) {
            EXPECT_STREQ(e.what(), "Unsupported format");
        }
        EXPECT_EQ(out.str(), c.writtenBefore) << c.commandTemplate;
    }
    // FormatIntegerField refuses a limit the same way, and an empty placeholder formats to an
    // empty string.
    EXPECT_THROW(Z::FormatIntegerField("a/1", int32_t{1}), CommandException);
    EXPECT_EQ(Z::FormatIntegerField("", int32_t{1}), "");
}

TEST(ZOLCCommands, PlaceholderLimit)
{
    // The limit is the run length with the sign mark and suffix counted ("+aa$" gives 4), or N
    // after '/'. An N that overflows yields 4294967295, the uint32 maximum.
    EXPECT_EQ(Z::PlaceholderLimit("aaa"), 3u);
    EXPECT_EQ(Z::PlaceholderLimit("+aa$"), 4u);
    EXPECT_EQ(Z::PlaceholderLimit("w/512"), 512u);
    EXPECT_EQ(Z::PlaceholderLimit("w/0"), 0u);
    EXPECT_EQ(Z::PlaceholderLimit("w/99999999999999999999"), 4294967295u);
}

// The largest value a placeholder holds is rendered whole, the next one is cut: the
// formatter itself is the measure.
TEST(ZOLCCommands, FieldMaximumIsTheLargestValueRenderedWhole)
{
    struct Case {
        const char* placeholder;
        uint64_t largest;
    };
    // The sign mark adds no capacity for signed values: "+ff" tops out at 99. One hex digit holds
    // 15, and two binary bytes hold 65535. Twenty-four decimal digits exceed any uint64, so that
    // case is reported as UINT64_MAX.
    const Case cases[] = {
        {"aaaa", 9999}, {"bbb", 999}, {"+bbb", 999}, {"+ff", 99}, {"a", 9},
        {"e$", 15},     {"ee$", 255}, {"aa*", 65535}, {"a*", 255},
        {"aaaaaaaaaaaaaaaaaaaaaaaa", UINT64_MAX},  // 24 digits: beyond any value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.placeholder);
        EXPECT_EQ(Z::FieldMaximum(c.placeholder), c.largest);
        if (c.largest == UINT64_MAX) {
            continue;
        }
        const std::string placeholder = c.placeholder;
        const bool hex = placeholder.back() == '$';
        const bool binary = placeholder.back() == '*';
        const bool signMark = placeholder.front() == '+';
        // A sign mark is there for signed values, which then always carry a sign.
        const auto read = [&](uint64_t value) {
            const std::string text = signMark ? Z::FormatIntegerField(placeholder, static_cast<int32_t>(value))
                                              : Z::FormatIntegerField(placeholder, value);
            if (binary) {
                uint64_t number = 0;
                for (const char byte : text) {
                    // Binary output is big-endian, so each byte shifts the number left by 8.
                    number = number << 8 | static_cast<uint8_t>(byte);
                }
                return number;
            }
            return static_cast<uint64_t>(std::stoull(text, nullptr, hex ? 16 : 10));
        };
        EXPECT_EQ(read(c.largest), c.largest);
        // One more than the maximum must not survive the round trip: 10000 in "aaaa" is cut to
        // "1000".
        EXPECT_NE(read(c.largest + 1), c.largest + 1);
    }
    // A limited placeholder holds as many characters as its limit; "/0" has none.
    EXPECT_EQ(Z::FieldMaximum("w/512"), 512u);
    // "g/0" has no limit, so its maximum is UINT64_MAX.
    EXPECT_EQ(Z::FieldMaximum("g/0"), UINT64_MAX);
}

TEST(ZOLCCommands, FailedStreamReportsFalse)
{
    std::ostringstream out;
    // With badbit set, every form must return false rather than throw, and each argument class's
    // own Format is checked one by one.
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(Z::FormatCommand(out, "Daaaa,bbbb", 1u, 2u));
    EXPECT_FALSE(Z::FormatCommand(out, "WS"));
    for (const auto& argument : Args(1, 1u, std::string("s"), std::vector<uint8_t>{1}, 'c', Z::NegativeZero{})) {
        EXPECT_FALSE(argument->Format(out, "aa"));
    }
}

TEST(ZOLCCommands, NegativeZeroInEmptyPlaceholderFails)
{
    std::ostringstream out;
    // Unlike an integer, negative zero with an empty placeholder counts as a failure and writes
    // nothing.
    EXPECT_FALSE(Z::NegativeZeroArgument().Format(out, ""));
    EXPECT_EQ(out.str(), "");
}

// The hand-written scanner against the grammar's regular expression (std::regex as the
// oracle) over random templates drawn from the characters that matter.
TEST(ZOLCCommands, ScannerAgreesWithTheGrammarExpression)
{
    // An optional '+', a run of one lower-case letter (the backreference \2 forces repeats of the
    // same letter), then an optional '*', '$' or '/digits'. sregex_iterator gives the leftmost
    // non-overlapping matches in order, and the scanner must return the same spans.
    const std::regex expression(R"(\+?(([a-z])\2*)(\*|\$|/[0-9]+)?)", std::regex::ECMAScript);
    // 'a' appears twice to make runs more likely, and 'X' and ';' supply literal text.
    const std::string alphabet = "aab+*$/0912X;";
    // A fixed seed makes any failing template reproducible.
    std::mt19937 random(20240521);
    for (int round = 0; round < 5000; ++round) {
        // Template lengths run from 0 to 13.
        std::string text(random() % 14, ' ');
        for (char& c : text) {
            c = alphabet[random() % alphabet.size()];
        }
        std::vector<Z::PlaceholderSpan> expected;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), expression); it != std::sregex_iterator(); ++it) {
            expected.push_back({static_cast<size_t>(it->position(0)), static_cast<size_t>(it->length(0))});
        }
        const auto actual = Z::FindPlaceholders(text);
        // ASSERT ends the test on a count mismatch, so the indexing below stays in range.
        ASSERT_EQ(actual.size(), expected.size()) << text;
        for (size_t i = 0; i < actual.size(); ++i) {
            EXPECT_EQ(actual[i].start, expected[i].start) << text;
            EXPECT_EQ(actual[i].length, expected[i].length) << text;
        }
    }
}

TEST(ZOLCCommands, LongLetterRunIsOnePlaceholder)
{
    // A run of 200000 identical letters must come back as one span covering the whole text.
    const std::string text(200000, 'a');
    const auto spans = Z::FindPlaceholders(text);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].length, text.size());
}

}  // namespace
