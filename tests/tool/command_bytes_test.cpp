// Every printer command through the standard-output printer ("-p -"): the exact bytes
// that would reach the printer, the messages and the exit status. The expected bytes
// are the commands' templates filled by hand from their field rules: "{", the command,
// "|}", LF.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_zavtool.h"

namespace {

using ZavTest::RunZavtool;
using ZavTest::UnexpectedError;

// One run of zavtool: the words go after "-p -", sent is the exact standard output, and input is
// fed to standard input.
struct CommandCase {
    std::vector<std::string> words;  // after "-p -"
    std::string sent;                // standard output
    // Check treats an empty failure as success, wanting status 0 and only the printer line on
    // standard error.
    std::string failure;             // message after "Printer: stdout"; empty for success
    std::string input = "";          // standard input
};

const std::string kIPv4Prefix = "{IP;2,010,000,000,005|}\n{IP;3,255,000,000,000|}\n{IP;4,010,000,000,001|}\n";

// The optional part is appended only when it is non-empty. For example, CountMessage("1", "2",
// "1") ends in "Expected 2 arguments (with 1 optional arguments)".
std::string CountMessage(const std::string& given, const std::string& expected, const std::string& optional = "")
{
    std::string message = "Unexpected number of arguments given (" + given + "). Expected " + expected + " arguments";
    if (!optional.empty())
        message += " (with " + optional + " optional arguments)";
    return message;
}

// The value appears as given, so an empty word gives a colon followed by a space and nothing after
// it.
std::string Invalid(const std::string& name, const std::string& value)
{
    return "Invalid value for argument \"" + name + "\": " + value;
}

// Each case runs as a separate process. Standard output is compared even when a failure is
// expected, so a failing case must send no bytes at all.
void Check(const std::vector<CommandCase>& cases)
{
    for (const CommandCase& c : cases) {
        std::vector<std::string> args = {"-p", "-"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const ZavTest::ProcessResult r = RunZavtool(args, c.input);
        std::string trace;
        for (const std::string& word : c.words)
            trace += " " + word;
        // The trace is declared after the run, but its scope still covers every expectation below,
        // labelling each one with the case's words.
        SCOPED_TRACE(trace);
        EXPECT_EQ(r.out, c.sent);
        if (c.failure.empty()) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "Printer: stdout\n");
        } else {
            EXPECT_EQ(r.status, 1);
            // On failure, standard error still starts with the printer line, followed by the
            // message wrapped by UnexpectedError.
            EXPECT_EQ(r.err, "Printer: stdout\n" + UnexpectedError(c.failure));
        }
    }
}

// Options may repeat and come in any order. Of transmissive and reflective, the one given last
// decides the first digit. Option words are case sensitive, and an empty word is refused.
TEST(CommandBytesTest, FeedLabel)
{
    Check({
        {{"feedlabel"}, "{T;00C30|}\n", ""},
        {{"feedlabel", "cut", "strip", "reflective", "withribbon"}, "{T;11D31|}\n", ""},
        {{"feedlabel", "transmissive"}, "{T;20C30|}\n", ""},
        {{"feedlabel", "transmissive", "reflective"}, "{T;10C30|}\n", ""},
        {{"feedlabel", "reflective", "transmissive"}, "{T;20C30|}\n", ""},
        {{"feedlabel", "cut", "cut"}, "{T;01C30|}\n", ""},
        {{"feedlabel", "strip"}, "{T;00D30|}\n", ""},
        {{"feedlabel", "Cut"}, "", Invalid("option", "Cut")},
        {{"feedlabel", "cut", ""}, "", Invalid("option", "")},
    });
}

// zolc unescapes its one word (\x41, \n, \0, \e, \\), and an unknown escape fails with the escape
// itself as the message. rawzolc sends its word verbatim, or copies standard input when no word is
// given; empty input sends nothing and still succeeds.
TEST(CommandBytesTest, TextCommands)
{
    // The explicit length of 7 keeps the embedded NUL, and the bytes after it, inside the string.
    std::string binary("{X\0\xff|}\n", 7);
    Check({
        {{"zolc", "A\\x41B"}, "AAB", ""},
        {{"zolc", "{WS|}\\n"}, "{WS|}\n", ""},
        {{"zolc", "\\0\\e\\\\"}, std::string("\0\x1b\\", 3), ""},
        {{"zolc", "a\\qb"}, "", "\\q"},
        {{"zolc"}, "", CountMessage("0", "1")},
        {{"zolc", "a", "b"}, "", CountMessage("2", "1")},
        {{"rawzolc", "A\\x41B"}, "A\\x41B", ""},
        {{"rawzolc"}, binary, "", binary},
        {{"rawzolc"}, "", "", ""},
        {{"rawzolc", "a", "b"}, "", CountMessage("2", "0", "1")},
    });
    // Standard input of more than one block arrives whole and in order.
    std::string big;
    // 10000 bytes cycling through a to z, so a lost, repeated or reordered block would change the
    // output.
    for (int i = 0; i < 10000; ++i)
        big += static_cast<char>('a' + i % 26);
    Check({{{"rawzolc"}, big, "", big}});
}

// testlabel with two words gets past the count check and is then refused with its own message.
TEST(CommandBytesTest, GetStatusAndTestLabelArguments)
{
    Check({
        {{"getstatus", "x"}, "", CountMessage("1", "0")},
        {{"testlabel", "x", "y"}, "", "Test labels not implemented yet"},
    });
}

// Values are read in tenths. Feed and cutstrip must lie within ±50.0 and are written as a sign and
// three digits; backfeed must lie within ±9.9 and is written as a sign and two digits. For
// example, 1.5, -2 and 0.3 become +015, -020 and +03. A zero of either sign is written with +. Two
// decimals, a comma, a bare leading or trailing dot, a blank and a double sign are all invalid.
// 123456 is refused as invalid, while 99999.9 is read and then fails the range check.
TEST(CommandBytesTest, FineAdjustments)
{
    Check({
        {{"setfineadjustments", "1.5", "-2", "0.3"}, "{AX;+015,-020,+03|}\n", ""},
        {{"setfineadjustments", "50", "-50", "9.9"}, "{AX;+500,-500,+99|}\n", ""},
        {{"setfineadjustments", "-50.0", "+50", "-9.9"}, "{AX;-500,+500,-99|}\n", ""},
        {{"setfineadjustments", "-0", "0", "-0.0"}, "{AX;+000,+000,+00|}\n", ""},
        {{"setfineadjustments", "00001", "0.0", "0"}, "{AX;+010,+000,+00|}\n", ""},
        {{"setfineadjustments", "50.1", "0", "0"}, "",
         "Argument \"feed\" out of range (50.100000). Min = -50.000000, max = 50.000000"},
        {{"setfineadjustments", "0", "-60", "0"}, "",
         "Argument \"cutstrip\" out of range (-60.000000). Min = -50.000000, max = 50.000000"},
        {{"setfineadjustments", "0", "0", "10"}, "",
         "Argument \"backfeed\" out of range (10.000000). Min = -9.900000, max = 9.900000"},
        {{"setfineadjustments", "99999.9", "0", "0"}, "",
         "Argument \"feed\" out of range (99999.900000). Min = -50.000000, max = 50.000000"},
        {{"setfineadjustments", "1.25", "0", "0"}, "", Invalid("feed", "1.25")},
        {{"setfineadjustments", "0", "1,5", "0"}, "", Invalid("cutstrip", "1,5")},
        {{"setfineadjustments", "0", "0", "5."}, "", Invalid("backfeed", "5.")},
        {{"setfineadjustments", ".5", "0", "0"}, "", Invalid("feed", ".5")},
        {{"setfineadjustments", "123456", "0", "0"}, "", Invalid("feed", "123456")},
        {{"setfineadjustments", " 1", "0", "0"}, "", Invalid("feed", " 1")},
        {{"setfineadjustments", "+-1", "0", "0"}, "", Invalid("feed", "+-1")},
        {{"setfineadjustments", "", "0", "0"}, "", Invalid("feed", "")},
        // The first failing word stops the command.
        {{"setfineadjustments", "x", "60", "0"}, "", Invalid("feed", "x")},
        {{"setfineadjustments", "0", "0"}, "", CountMessage("2", "3")},
        {{"setfineadjustments", "0", "0", "0", "0"}, "", CountMessage("4", "3")},
    });
}

TEST(CommandBytesTest, IPv4Settings)
{
    Check({
        {{"setipv4", "192.168.10.1/24", "192.168.10.254"},
         "{IP;2,192,168,010,001|}\n{IP;3,255,255,255,000|}\n{IP;4,192,168,010,254|}\n", ""},
        {{"setipv4", "10.0.0.5/0", "10.0.0.1"},
         "{IP;2,010,000,000,005|}\n{IP;3,000,000,000,000|}\n{IP;4,010,000,000,001|}\n", ""},
        {{"setipv4", "10.0.0.5/20", "10.0.0.1"},
         "{IP;2,010,000,000,005|}\n{IP;3,255,255,240,000|}\n{IP;4,010,000,000,001|}\n", ""},
        {{"setipv4", "10.0.0.5/32", "10.0.0.1"},
         "{IP;2,010,000,000,005|}\n{IP;3,255,255,255,255|}\n{IP;4,010,000,000,001|}\n", ""},
        // Characters after the fourth number are not looked at; the prefix is read like
        // a C number (blanks and a sign before it, anything after it).
        {{"setipv4", "10.0.0.5x/8", "10.0.0.1"}, kIPv4Prefix, ""},
        {{"setipv4", "10.0.0.5/ +8abc", "10.0.0.1"}, kIPv4Prefix, ""},
        {{"setipv4", "10.0.0.5/8", "10.0.0.1", "9100"}, kIPv4Prefix + "{IS;1,09100|}\n", ""},
        {{"setipv4", "10.0.0.5/8", "10.0.0.1", "65535"}, kIPv4Prefix + "{IS;1,65535|}\n", ""},
        {{"setipv4", "10.0.0.5/8", "10.0.0.1", "0"}, kIPv4Prefix + "{IS;0,00000|}\n", ""},
        // A port word that is no port is refused before anything is sent.
        {{"setipv4", "10.0.0.5/8", "10.0.0.1", "70000"}, "", Invalid("port", "70000")},
        {{"setipv4", "10.0.0.5/8", "10.0.0.1", "abc"}, "", Invalid("port", "abc")},
        {{"setipv4", "10.0.0.5/8", "10.0.0.1", "-1"}, "", Invalid("port", "-1")},
        // Every word is checked before the first command leaves: any failure sends nothing.
        {{"setipv4", "10.0.0.5", "10.0.0.1"}, "", Invalid("ip", "10.0.0.5")},
        {{"setipv4", "10.0.0.256/8", "10.0.0.1"}, "", Invalid("ip", "10.0.0.256/8")},
        {{"setipv4", "10.0.0.5/x", "10.0.0.1"}, "", Invalid("ip", "10.0.0.5/x")},
        {{"setipv4", "10.0.0.5/99999999999", "10.0.0.1"}, "", Invalid("ip", "10.0.0.5/99999999999")},
        {{"setipv4", "10-0-0-5/8", "10.0.0.1"}, "", Invalid("ip", "10-0-0-5/8")},
        {{"setipv4", "10.0.0/8", "10.0.0.1"}, "", Invalid("ip", "10.0.0/8")},
        {{"setipv4", "-1.0.0.5/8", "10.0.0.1"}, "", Invalid("ip", "-1.0.0.5/8")},
        {{"setipv4", "10.0.0.5/33", "10.0.0.1"}, "", Invalid("ip", "10.0.0.5/33")},
        {{"setipv4", "10.0.0.5/-1", "10.0.0.1"}, "", Invalid("ip", "10.0.0.5/-1")},
        {{"setipv4", "10.0.0.5/24", "bogus"}, "", Invalid("gw", "bogus")},
        {{"setipv4", "10.0.0.5/8", "10.0.0.x"}, "", Invalid("gw", "10.0.0.x")},
        {{"setipv4", "10.0.0.5/8", "10.0.0.256", "9100"}, "", Invalid("gw", "10.0.0.256")},
        // The address is named before the prefix, the prefix before the gateway.
        {{"setipv4", "10.0.0.256/33", "bogus"}, "", Invalid("ip", "10.0.0.256/33")},
        {{"setipv4", "10.0.0.5/33", "bogus"}, "", Invalid("ip", "10.0.0.5/33")},
        {{"setipv4", "10.0.0.5/8"}, "", CountMessage("1", "2", "1")},
        {{"setipv4", "10.0.0.5/8", "10.0.0.1", "9100", "x"}, "", CountMessage("4", "2", "1")},
    });
}

// Ports 1 to 65535 are sent with flag 1, and port 0 with flag 0. The port is zero-padded to five
// digits. Leading zeros are accepted, but a sign or a trailing character is refused.
TEST(CommandBytesTest, PortSettings)
{
    Check({
        {{"setport", "9100"}, "{IS;1,09100|}\n", ""},
        {{"setport", "1"}, "{IS;1,00001|}\n", ""},
        {{"setport", "65535"}, "{IS;1,65535|}\n", ""},
        {{"setport", "0"}, "{IS;0,00000|}\n", ""},
        {{"setport", "00080"}, "{IS;1,00080|}\n", ""},
        {{"setport", "65536"}, "", Invalid("port", "65536")},
        {{"setport", "-1"}, "", Invalid("port", "-1")},
        {{"setport", "+80"}, "", Invalid("port", "+80")},
        {{"setport", "80x"}, "", Invalid("port", "80x")},
        {{"setport", "x"}, "", Invalid("port", "x")},
        {{"setport", ""}, "", Invalid("port", "")},
        {{"setport", "9100", "x"}, "", CountMessage("2", "1")},
        {{"setport"}, "", CountMessage("0", "1")},
    });
}

// The argument count is checked before the printer kind: wrong counts get the count message, while
// correct ones fail because standard output is no CUPS queue.
TEST(CommandBytesTest, InsertionsNeedACupsQueue)
{
    Check({
        {{"setprejob", "string", "x"}, "", "Printer is not a CUPS printer"},
        {{"setpostlabel", "file", "/tmp/x"}, "", "Printer is not a CUPS printer"},
        {{"setpostjob", "string"}, "", CountMessage("1", "2")},
        {{"setprelabel", "string", "x", "y"}, "", CountMessage("3", "2")},
    });
}

}  // namespace
