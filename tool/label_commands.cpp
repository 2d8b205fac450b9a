// feedlabel, getstatus, testlabel, zolc and rawzolc: commands that act on the label itself.
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <iostream>

#include "common/escape.h"
#include "common/zolc_printer_status.h"
#include "tool/commands.h"
#include "tool/exceptions.h"

namespace Kelpwood::ZAVTool::Commands {

namespace {

// How long GetStatus waits for the printer's answer to "WS".
constexpr int64_t kStatusTimeoutMilliseconds = 5000;

}  // namespace

// Clamps the argument count so an oversized vector still yields a valid int32_t for the exception
// message.
int32_t CountOf(const std::vector<std::string>& arguments)
{
    return arguments.size() > INT32_MAX ? INT32_MAX : static_cast<int32_t>(arguments.size());
}

void FeedLabel(Printer& printer, const std::vector<std::string>& arguments)
{
    int32_t sensor = 0;  // 0 none, 1 reflective, 2 transmissive
    int32_t cut = 0;
    bool strip = false;
    int32_t ribbon = 0;
    // Words may come in any order; a later sensor word replaces an earlier one ("transmissive
    // reflective" gives 1), and an unknown word throws before anything is sent.
    for (const std::string& word : arguments) {
        if (word == "cut")
            cut = 1;
        else if (word == "withribbon")
            ribbon = 1;
        else if (word == "strip")
            strip = true;
        else if (word == "transmissive")
            sensor = 2;
        else if (word == "reflective")
            sensor = 1;
        else
            throw InvalidArgumentException("option", word);
    }
    // Five fields in fixed order: sensor, cut, "D" with strip or else "C", the constant 3, ribbon;
    // "cut strip" sends 0, 1, "D", 3, 0.
    printer.SendCommand("T;abcde", sensor, cut, std::string(strip ? "D" : "C"), int32_t{3}, ribbon);
}

void GetStatus(Printer& printer, const std::vector<std::string>& arguments)
{
    if (!arguments.empty())
        throw InvalidNumberOfArgumentsException(CountOf(arguments), 0, 0);
    printer.SendCommand("WS");
    // The buffer is zero-filled to the fixed answer size before Read fills it.
    std::vector<uint8_t> answer(ZOLCPrinterStatus::kAnswerSize, 0);
    printer.Read(answer, kStatusTimeoutMilliseconds);
    ZOLCPrinterStatus status;
    try {
        status = ZOLCPrinterStatus(answer);
    } catch (const ZOLCPrinterStatusException&) {
        // A 13-byte answer is never too small: a wrong header and fields without digits
        // are both an answer this command cannot read.
        throw ZOLCPrinterStatusException("Unexpected response from printer");
    }
    // Only these two fields of the parsed answer are printed, one per line.
    std::cout << "Status code: " << status.StatusCode() << '\n'
              << "Remaining count: " << status.RemainingCount() << '\n';
}

void TestLabel(Printer&, const std::vector<std::string>&)
{
    throw UnimplementedException("Test labels not implemented yet");
}

void SendZOLC(Printer& printer, const std::vector<std::string>& arguments)
{
    if (arguments.size() != 1)
        throw InvalidNumberOfArgumentsException(CountOf(arguments), 1, 0);
    // The single argument is unescaped first, so its escape sequences reach the printer as the
    // bytes they stand for.
    printer.Write(Unescape(arguments[0]));
}

void SendRawZOLC(Printer& printer, const std::vector<std::string>& arguments)
{
    if (arguments.size() > 1)
        throw InvalidNumberOfArgumentsException(CountOf(arguments), 0, 1);
    // A given argument is sent unchanged, without unescaping; with no argument, standard input is
    // copied to the printer instead.
    if (arguments.size() == 1)
        printer.Write(arguments[0]);
    else
        printer.WriteFrom(STDIN_FILENO);
}

}  // namespace Kelpwood::ZAVTool::Commands
