// zavtool against a fake label printer on a loopback port (tests/fakes/label_printer.h):
// the status answer in its scripted forms, the bytes that arrive, and a printer that
// hangs up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/label_printer.h"
#include "run_zavtool.h"

namespace {

using ZavTest::FakeLabelPrinter;
using ZavTest::ProcessResult;
using ZavTest::RunZavtool;
using ZavTest::UnexpectedError;

const std::string kStatusRequest = "{WS|}\n";
// 01 02, status "05", count "0042", one byte not examined, 03 04 0A 0D.
const std::string kAnswer = std::string("\x01\x02", 2) + "05" + "0042" + "9" + "\x03\x04\x0a\x0d";

FakeLabelPrinter::Script Answering(std::vector<std::string> pieces, bool hangUp = false,
                                   std::chrono::milliseconds pause = std::chrono::milliseconds(100))
{
    FakeLabelPrinter::Script script;
    script.requestLength = kStatusRequest.size();
    script.answer = std::move(pieces);
    script.hangUpAfterAnswer = hangUp;
    script.pause = pause;
    return script;
}

std::vector<std::string> OneByteEach(const std::string& bytes)
{
    std::vector<std::string> pieces;
    for (const char c : bytes)
        pieces.emplace_back(1, c);
    return pieces;
}

struct StatusCase {
    const char* name;
    FakeLabelPrinter::Script script;
    int status;
    std::string out;
    std::string failure;  // empty for success
};

void CheckStatus(const StatusCase& c)
{
    SCOPED_TRACE(c.name);
    FakeLabelPrinter printer(c.script);
    const ProcessResult r = RunZavtool({"-n", printer.Address(), "getstatus"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    const std::string named = "Printer: " + printer.Address() + "\n";
    EXPECT_EQ(r.err, c.failure.empty() ? named : named + UnexpectedError(c.failure));
    const std::vector<std::string> connections = printer.Connections();
    ASSERT_EQ(connections.size(), 1u);
    // Nothing is recorded when the printer hung up before reading.
    if (!c.script.hangUpAtOnce) {
        EXPECT_EQ(connections[0], kStatusRequest);
    }
}

TEST(LabelPrinterTest, StatusAnswers)
{
    const std::string frame = std::string("\x01\x02", 2);
    const std::string trailer = "\x03\x04\x0a\x0d";
    FakeLabelPrinter::Script hangUpAtOnce;
    hangUpAtOnce.hangUpAtOnce = true;
    const std::vector<StatusCase> cases = {
        {"whole", Answering({kAnswer}), 0, "Status code: 5\nRemaining count: 42\n", ""},
        {"split", Answering({kAnswer.substr(0, 5), kAnswer.substr(5)}), 0, "Status code: 5\nRemaining count: 42\n",
         ""},
        {"byte by byte", Answering(OneByteEach(frame + " 7" + "9999" + "x" + trailer), false,
                                   std::chrono::milliseconds(20)),
         0, "Status code: 7\nRemaining count: 9999\n", ""},
        {"partial then close", Answering({kAnswer.substr(0, 5)}, true), 1, "", "Unable to read any data from printer"},
        {"wrong header", Answering({"\x01\x03" + kAnswer.substr(2)}), 1, "", "Unexpected response from printer"},
        {"non-digit fields", Answering({frame + "ab" + "cdef" + "g" + trailer}), 1, "",
         "Unexpected response from printer"},
        {"non-digit count", Answering({frame + "05" + "x042" + "9" + trailer}), 1, "",
         "Unexpected response from printer"},
        {"immediate close", hangUpAtOnce, 1, "", "Unable to read any data from printer"},
    };
    for (const StatusCase& c : cases)
        CheckStatus(c);
}

// Takes the full 5 seconds of the status command's time-out.
TEST(LabelPrinterTest, PartialAnswerThenSilenceTimesOut)
{
    CheckStatus({"partial then silence", Answering({kAnswer.substr(0, 5)}), 1, "",
                 "Timed out waiting for data from printer"});
}

TEST(LabelPrinterTest, SettingsArriveInOneConnection)
{
    FakeLabelPrinter printer({});
    const ProcessResult r = RunZavtool({"-n", printer.Address(), "setipv4", "192.168.10.1/24", "192.168.10.254", "9100"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(printer.Connections(),
              std::vector<std::string>{"{IP;2,192,168,010,001|}\n{IP;3,255,255,255,000|}\n{IP;4,192,168,010,254|}\n"
                                       "{IS;1,09100|}\n"});
}

// A printer that hangs up while a long copy is under way: the copy fails as a write
// error with exit status 1, and the process is not ended by SIGPIPE.
TEST(LabelPrinterTest, PrinterHangsUpDuringACopy)
{
    FakeLabelPrinter::Script script;
    script.hangUpAtOnce = true;
    FakeLabelPrinter printer(script);
    const ProcessResult r = RunZavtool({"-n", printer.Address(), "rawzolc"}, std::string(8 << 20, 'x'));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Printer: " + printer.Address() + "\n" + UnexpectedError("Unable to write to device"));
}

}  // namespace
