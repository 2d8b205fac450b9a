// The card printer's configuration and status exchanges: decoding of both answers,
// the status code table, and the exchange itself against a scripted printer on the
// other end of a socket pair.
#include "filter/rxhk9m_queries.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fakes/rxhk9m_printer.h"

namespace Kelpwood {
namespace {

using Bytes = std::vector<uint8_t>;

// The exact bytes each query must put on the wire; printer.Finish() is compared against them.
// Their lengths, 3 and 2, equal the counts that open each script entry of the fake printer below.
const Bytes kConfigurationRequest = {0x1D, 0x30, 0x05};
const Bytes kStatusRequest = {0x14, 0x01};

// Sixteen zero bytes pass ParseRXHK9MConfiguration, as the zero case of DecodesEveryUsedByte
// shows, so status tests can build a state without tripping the range checks.
Bytes GoodConfiguration() { return Bytes(16, 0); }

// Runs call and returns the what() text of any std::exception it throws, or a marker string if it
// returns. A missing throw then fails the comparison instead of ending the test. Anything not
// derived from std::exception propagates.
template <typename Call>
std::string MessageOf(Call call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

// ---- Status code ------------------------------------------------------------------

struct StatusCase {
    Bytes answer;
    int32_t code;
};

// Shown in test names and failures as the answer's bytes and the expected code.
void PrintTo(const StatusCase& c, std::ostream* os)
{
    // std::hex stays set on the stream, which is why the code is printed only after switching back
    // to std::dec.
    for (uint8_t b : c.answer)
        *os << std::hex << int(b) << ' ';
    *os << "-> " << std::dec << c.code;
}

class StatusCodeTest : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusCodeTest, ReducesTheAnswerToOneCode)
{
    const RXHK9MPrinterState state(GoodConfiguration(), GetParam().answer);
    EXPECT_EQ(state.StatusCode(), GetParam().code);
}

// Byte 2 bit 0 marks an error and bit 1 a warning. With the error bit set, the highest set cause
// bit in byte 3, then byte 4, gives 1..14, and none gives 99. With only the warning bit, byte 5
// bits 6, 4, 3, 1 and 0 give 100..104, and none gives 199. For example, 0x81 in byte 3 sets bits 7
// and 0 and yields 1, not 8. The last row sets byte 2 bits 7..2 and still yields 0, because
// neither flag bit is set.
INSTANTIATE_TEST_SUITE_P(
    Answers, StatusCodeTest,
    testing::Values(
        StatusCase{{0, 0, 0x00, 0x00, 0x00, 0x00}, 0},
        StatusCase{{0, 0, 0x01, 0x00, 0x00, 0x00}, 99},
        StatusCase{{0, 0, 0x01, 0x40, 0x00, 0x00}, 2},
        StatusCase{{0, 0, 0x01, 0x81, 0x00, 0x00}, 1},
        StatusCase{{0, 0, 0x01, 0x01, 0x00, 0x00}, 8},
        StatusCase{{0, 0, 0x01, 0x00, 0x80, 0x00}, 9},
        StatusCase{{0, 0, 0x01, 0x00, 0x04, 0x00}, 14},
        StatusCase{{0, 0, 0x01, 0x00, 0x03, 0x00}, 99},   // byte 4 bits 1, 0 name no cause
        StatusCase{{0, 0, 0x02, 0x00, 0x00, 0x40}, 100},
        StatusCase{{0, 0, 0x02, 0x00, 0x00, 0x10}, 101},
        StatusCase{{0, 0, 0x02, 0x00, 0x00, 0x08}, 102},
        StatusCase{{0, 0, 0x02, 0x00, 0x00, 0x02}, 103},
        StatusCase{{0, 0, 0x02, 0x00, 0x00, 0x01}, 104},
        StatusCase{{0, 0, 0x02, 0x00, 0x00, 0x1B}, 101},  // the lowest warning wins
        StatusCase{{0, 0, 0x02, 0x00, 0x00, 0x00}, 199},
        StatusCase{{0, 0, 0x02, 0x00, 0x00, 0xA4}, 199},  // byte 5 bits 7, 5, 2 name no cause
        StatusCase{{0, 0, 0x03, 0x00, 0x00, 0x40}, 99},   // an error wins over a warning
        StatusCase{{0, 0, 0x00, 0xFF, 0xFF, 0x00}, 0},    // causes without the error bit
        StatusCase{{0, 0, 0x00, 0x00, 0x00, 0xFF}, 0},
        StatusCase{{0xFF, 0xFF, 0xFC, 0x00, 0x00, 0x00}, 0}));

TEST(RXHK9MStatusCode, EveryErrorCauseBitGivesItsCode)
{
    // Causes 1..8: byte 3 from bit 7 down; 9..14: byte 4 from bit 7 down.
    for (int code = 1; code <= 14; ++code) {
        Bytes answer = {0, 0, 0x01, 0, 0, 0};
        const int index = code - 1;
        // Worked value: code 10 gives index 9, so byte 4 becomes 0x80 >> 1, which is 0x40.
        answer[index < 8 ? 3 : 4] = uint8_t(0x80 >> (index % 8));
        EXPECT_EQ(RXHK9MPrinterState(GoodConfiguration(), answer).StatusCode(), code) << "code " << code;
    }
}

// ---- Status flags -----------------------------------------------------------------

TEST(RXHK9MStatusFlags, DefaultIsAllClear)
{
    const RXHK9MStatusFlags flags;
    EXPECT_FALSE(flags.errorPresent);
    EXPECT_FALSE(flags.warningPresent);
    EXPECT_EQ(flags.byte1Bit6, 0);
    EXPECT_EQ(flags.byte1Bit4, 0);
    // A default-constructed state has no error or warning bit, so its code is 0.
    EXPECT_EQ(RXHK9MPrinterState().StatusCode(), 0);
}

TEST(RXHK9MStatusFlags, MembersFollowTheirBits)
{
    // All-ones against all-zeros covers every member. The two-valued members report the integer 1,
    // not true.
    const RXHK9MStatusFlags all = ParseRXHK9MStatus(Bytes(6, 0xFF));
    const RXHK9MStatusFlags none = ParseRXHK9MStatus(Bytes(6, 0x00));
    const bool allBools[] = {all.byte0Bit6, all.byte0Bit5, all.byte0Bit4, all.byte0Bit1, all.byte2Bit7,
                             all.byte2Bit6, all.byte2Bit5, all.byte2Bit4, all.byte2Bit3, all.warningPresent,
                             all.errorPresent};
    for (bool b : allBools)
        EXPECT_TRUE(b);
    for (bool b : all.errorCause)
        EXPECT_TRUE(b);
    for (bool b : all.warningCause)
        EXPECT_TRUE(b);
    const int32_t allTwoValued[] = {all.byte0Bit3, all.byte0Bit2, all.byte1Bit7,
                                    all.byte1Bit6, all.byte1Bit5, all.byte1Bit4};
    for (int32_t v : allTwoValued)
        EXPECT_EQ(v, 1);
    for (bool b : none.errorCause)
        EXPECT_FALSE(b);
    EXPECT_EQ(none.byte0Bit3, 0);
    EXPECT_FALSE(none.errorPresent);

    // The unused bits alone set nothing: byte 0 bits 7, 0; byte 1 bits 3..0; byte 2 bit 2.
    const RXHK9MStatusFlags unused = ParseRXHK9MStatus({0x81, 0x0F, 0x04, 0x00, 0x03, 0xA4});
    // Bytes 4 and 5 hold the same no-cause bits as the status-code table, so they set no cause
    // either.
    EXPECT_FALSE(unused.byte0Bit6 || unused.byte0Bit1 || unused.warningPresent || unused.errorPresent);
    EXPECT_EQ(unused.byte1Bit4, 0);
    for (bool b : unused.errorCause)
        EXPECT_FALSE(b);
    for (bool b : unused.warningCause)
        EXPECT_FALSE(b);

    // 0x48 sets byte 0 bits 6 and 3, and 0x50 sets byte 1 bits 6 and 4. The neighbouring bits
    // byte0Bit2 and byte1Bit7 must stay 0.
    const RXHK9MStatusFlags some = ParseRXHK9MStatus({0x48, 0x50, 0x00, 0x00, 0x00, 0x00});
    EXPECT_TRUE(some.byte0Bit6);
    EXPECT_EQ(some.byte0Bit3, 1);
    EXPECT_EQ(some.byte0Bit2, 0);
    EXPECT_EQ(some.byte1Bit6, 1);
    EXPECT_EQ(some.byte1Bit4, 1);
    EXPECT_EQ(some.byte1Bit7, 0);
}

TEST(RXHK9MStatusFlags, RefusesAnswersOfAnotherLength)
{
    // Lengths on each side of 6, plus the configuration length 16. Every one must throw with the
    // same message.
    for (size_t length : {0u, 5u, 7u, 16u}) {
        try {
            ParseRXHK9MStatus(Bytes(length, 0));
            ADD_FAILURE() << "length " << length << " accepted";
        } catch (const InvalidRXHK9MPrinterResponse& e) {
            EXPECT_STREQ(e.what(), "The status response must be 6 bytes in length");
        }
    }
}

// ---- Configuration ----------------------------------------------------------------

TEST(RXHK9MConfiguration, DefaultValues)
{
    const RXHK9MConfiguration c;
    EXPECT_EQ(c.paperType, 2);
    EXPECT_EQ(c.bytes1And2, 0);
    EXPECT_EQ(c.powerControl, 0);
    EXPECT_EQ(c.byte11, 2);
    EXPECT_EQ(c.byte12PlusOne, 1);
    EXPECT_FALSE(c.byte15Flag);
}

TEST(RXHK9MConfiguration, DecodesEveryUsedByte)
{
    //                 0     1     2     3     4     5     6     7     8     9     10    11    12    13    14    15
    const Bytes answer{0x04, 0x34, 0x12, 0xFF, 0x7F, 0xC8, 0xEE, 0x01, 0x02, 0xEE, 0x80, 0x09, 0x00, 0xEE, 0xEE, 0x10};
    // Bytes 1 and 2 combine low byte first, giving 0x1234. Bytes 3 and 10 read as signed (0xFF is
    // -1, 0x80 is -128) and byte 5 as unsigned (0xC8 is 200). Bytes 8 and 15 become flags when
    // nonzero. The 0xEE filler at 6, 9, 13 and 14 shows up in no field.
    const RXHK9MConfiguration c = ParseRXHK9MConfiguration(answer);
    EXPECT_EQ(c.paperType, 4);
    EXPECT_EQ(c.bytes1And2, 0x1234);
    EXPECT_EQ(c.byte3, -1);
    EXPECT_EQ(c.byte4, 127);
    EXPECT_EQ(c.byte5, 200);
    EXPECT_EQ(c.powerControl, 1);
    EXPECT_TRUE(c.byte8Flag);
    EXPECT_EQ(c.byte10, -128);
    EXPECT_EQ(c.byte11, 9);
    EXPECT_EQ(c.byte12PlusOne, 1);
    EXPECT_TRUE(c.byte15Flag);

    const RXHK9MConfiguration zero = ParseRXHK9MConfiguration(Bytes(16, 0));
    EXPECT_FALSE(zero.byte8Flag);
    EXPECT_FALSE(zero.byte15Flag);
    EXPECT_EQ(zero.paperType, 0);
    EXPECT_EQ(zero.byte11, 0);
    Bytes twelve(16, 0);
    twelve[12] = 0xFF;
    // 0xFF plus one gives 256 rather than wrapping to 0, so the sum is taken in a type wider than
    // a byte.
    EXPECT_EQ(ParseRXHK9MConfiguration(twelve).byte12PlusOne, 256);
}

TEST(RXHK9MConfiguration, ToSignedByte)
{
    EXPECT_EQ(ToSignedByte(0x00), 0);
    EXPECT_EQ(ToSignedByte(0x7F), 127);
    EXPECT_EQ(ToSignedByte(0x80), -128);
    EXPECT_EQ(ToSignedByte(0xFF), -1);
}

TEST(RXHK9MConfiguration, RefusesBadAnswers)
{
    struct Case {
        Bytes answer;
        std::string message;
    };
    // Paper type 4 and power control 1 are accepted above, so 5 and 2 are the first values out of
    // range. paper5 breaks both rules, and its message names only the paper type.
    Bytes paper5(16, 0);
    paper5[0] = 5;
    paper5[7] = 2;  // the paper type is looked at first
    Bytes power2(16, 0);
    power2[0] = 4;
    power2[7] = 2;
    const Case cases[] = {
        {Bytes(15, 0), "The configuration response must be 16 bytes in length"},
        {Bytes(17, 0), "The configuration response must be 16 bytes in length"},
        {paper5, "Parameter #paper type of the status response is outside the expected range"},
        {power2, "Parameter #power control of the status response is outside the expected range"},
    };
    for (const Case& c : cases) {
        try {
            ParseRXHK9MConfiguration(c.answer);
            ADD_FAILURE() << c.message << ": nothing thrown";
        } catch (const InvalidRXHK9MPrinterResponse& e) {
            // The whole message is compared, including the parameter name that
            // ThrowParameterOutOfRange puts after '#'.
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(RXHK9MExceptions, FamilyAndMessages)
{
    // The catches show the hierarchy: InvalidRXHK9MPrinterResponse is an RXHK9MPrinterException,
    // which is an Exception, and what() returns the text unchanged at each level.
    EXPECT_EQ(MessageOf([] { ThrowParameterOutOfRange("x"); }),
              "Parameter #x of the status response is outside the expected range");
    try {
        throw InvalidRXHK9MPrinterResponse("m");
    } catch (const RXHK9MPrinterException& e) {
        EXPECT_STREQ(e.what(), "m");
    }
    try {
        throw RXHK9MPrinterException("n");
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "n");
    }
}

// ---- The exchange -----------------------------------------------------------------

using ZavTest::FakeRXHK9MPrinter;
// What the fake printer does once its script runs out: close its end, or stay connected and stay
// silent.
constexpr auto kHangUp = FakeRXHK9MPrinter::AfterScript::HangUp;
constexpr auto kListen = FakeRXHK9MPrinter::AfterScript::Listen;

Bytes Concat(const Bytes& a, const Bytes& b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

TEST(RXHK9MExchange, AnswersSplitInTwoAreReadWhole)
{
    Bytes configuration(16, 0);
    configuration[0] = 1;
    configuration[1] = 0x34;
    configuration[2] = 0x12;
    const Bytes status = {0x00, 0x00, 0x01, 0x40, 0x00, 0x00};
    // The configuration answer arrives as 5 + 11 bytes and the status answer as 3 + 3, so each
    // query must keep reading until the answer is complete. Byte 3 = 0x40 with the error bit set
    // gives code 2, and Finish shows the configuration request went out before the status request.
    FakeRXHK9MPrinter printer({{3, {Bytes(configuration.begin(), configuration.begin() + 5),
                                  Bytes(configuration.begin() + 5, configuration.end())}},
                             {2, {Bytes(status.begin(), status.begin() + 3), Bytes(status.begin() + 3, status.end())}}},
                            kListen);

    const RXHK9MPrinterState state = QueryRXHK9MPrinterState(printer.HostFd());
    EXPECT_EQ(state.configuration.paperType, 1);
    EXPECT_EQ(state.configuration.bytes1And2, 0x1234);
    EXPECT_EQ(state.StatusCode(), 2);
    EXPECT_EQ(printer.Finish(), Concat(kConfigurationRequest, kStatusRequest));
}

TEST(RXHK9MExchange, SingleQueriesSendTheirRequestAndReturnTheAnswer)
{
    // QueryRXHK9MStatus returns the raw bytes without parsing them, so any six bytes will do.
    const Bytes status = {1, 2, 3, 4, 5, 6};
    {
        FakeRXHK9MPrinter printer({{2, {status}}}, kListen);
        EXPECT_EQ(QueryRXHK9MStatus(printer.HostFd()), status);
        EXPECT_EQ(printer.Finish(), kStatusRequest);
    }
    {
        const Bytes configuration(16, 7);
        FakeRXHK9MPrinter printer({{3, {configuration}}}, kListen);
        EXPECT_EQ(QueryRXHK9MConfiguration(printer.HostFd()), configuration);
        EXPECT_EQ(printer.Finish(), kConfigurationRequest);
    }
}

TEST(RXHK9MExchange, AnswerBeyondTheExpectedLengthIsLeftUnread)
{
    // The fake sends 8 bytes. The size of the answer vector limits the read to 6, and the last two
    // stay in the socket for the next read.
    FakeRXHK9MPrinter printer({{2, {{0, 0, 0, 0}, {0, 0, 0xAA, 0xBB}}}}, kListen);
    std::vector<uint8_t> answer(6);
    SendRXHK9MCommand(printer.HostFd(), kStatusRequest, answer);
    EXPECT_EQ(answer, (Bytes{0, 0, 0, 0, 0, 0}));
    uint8_t rest[2] = {};
    ASSERT_EQ(read(printer.HostFd(), rest, 2), 2);
    EXPECT_EQ(rest[0], 0xAA);
    EXPECT_EQ(rest[1], 0xBB);
}

TEST(RXHK9MExchange, ShortOrMissingAnswersAreUnexpected)
{
    // Each way an answer can fall short (too few bytes, nothing at all, end of stream) leads to
    // the same message.
    const std::string unexpected = "Unexpected response from printer";
    {
        SCOPED_TRACE("status answered with 4 bytes, then the printer hangs up");
        FakeRXHK9MPrinter printer({{2, {{0, 0, 0, 0}}}}, kHangUp);
        EXPECT_EQ(MessageOf([&] { QueryRXHK9MStatus(printer.HostFd()); }), unexpected);
    }
    {
        SCOPED_TRACE("configuration answered with 15 bytes, then silence");
        FakeRXHK9MPrinter printer({{3, {Bytes(15, 0)}}}, kListen);
        EXPECT_EQ(MessageOf([&] { QueryRXHK9MConfiguration(printer.HostFd(), 100); }), unexpected);
    }
    {
        SCOPED_TRACE("a silent printer");
        FakeRXHK9MPrinter printer({{2, {}}}, kListen);
        EXPECT_EQ(MessageOf([&] { QueryRXHK9MStatus(printer.HostFd(), 50); }), unexpected);
        // Even with no answer, the request was written in full before the read gave up.
        EXPECT_EQ(printer.Finish(), kStatusRequest);
    }
    {
        SCOPED_TRACE("the printer reads the request and hangs up");
        FakeRXHK9MPrinter printer({{2, {}}}, kHangUp);
        EXPECT_EQ(MessageOf([&] { QueryRXHK9MStatus(printer.HostFd()); }), unexpected);
    }
}

TEST(RXHK9MExchange, BadConfigurationStopsBeforeTheStatusQuery)
{
    Bytes configuration(16, 0);
    configuration[0] = 5;
    FakeRXHK9MPrinter printer({{3, {configuration}}}, kListen);
    // The parse error reaches the caller unchanged, and Finish shows the status request was never
    // written.
    EXPECT_EQ(MessageOf([&] { QueryRXHK9MPrinterState(printer.HostFd()); }),
              "Parameter #paper type of the status response is outside the expected range");
    EXPECT_EQ(printer.Finish(), kConfigurationRequest);
}

// A write to a socket or pipe with no reader raises SIGPIPE, which by default ends the process.
// These cases pass only if the write fails with an error instead. A descriptor of -1 fails the
// write too.
TEST(RXHK9MExchange, ClosedPeerIsAWriteErrorNotASignal)
{
    const std::string sendError = "An error occurred while sending the command to the printer";
    {
        SCOPED_TRACE("socket whose peer has gone");
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        close(fds[1]);
        EXPECT_EQ(MessageOf([&] { QueryRXHK9MStatus(fds[0]); }), sendError);
        close(fds[0]);
    }
    {
        SCOPED_TRACE("pipe whose reader has gone");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        close(fds[0]);
        EXPECT_EQ(MessageOf([&] { QueryRXHK9MStatus(fds[1]); }), sendError);
        close(fds[1]);
    }
    {
        SCOPED_TRACE("no descriptor at all");
        EXPECT_EQ(MessageOf([&] { QueryRXHK9MStatus(-1); }), sendError);
    }
}

TEST(RXHK9MExchange, UnreadableDescriptorIsAReceiveError)
{
    // A write-only /dev/null accepts the request but cannot be read, so the failure moves from
    // sending to receiving.
    const int fd = open("/dev/null", O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(MessageOf([&] { QueryRXHK9MStatus(fd); }),
              "An error occurred while receiving the response from the printer");
    close(fd);
}

}  // namespace
}  // namespace Kelpwood
