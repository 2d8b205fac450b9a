// setprejob, setpostjob, setprelabel and setpostlabel: the queue's PPD insertions.
#include "tool/commands.h"
#include "tool/exceptions.h"

namespace Kelpwood::ZAVTool::Commands {

namespace {

// Shared by the four setters. It takes exactly two words, the type word ("string" or "file") and
// the value, and passes them to Printer::SetInsertion with the insertion's name.
void SetNamedInsertion(Printer& printer, const std::vector<std::string>& arguments, const char* insertionName)
{
    // Any other count, none included, is reported against 2 required and 0 optional, so one word
    // gives "given (1). Expected 2 arguments".
    if (arguments.size() != 2)
        throw InvalidNumberOfArgumentsException(CountOf(arguments), 2, 0);
    printer.SetInsertion(insertionName, arguments[0], arguments[1]);
}

}  // namespace

void SetPreJob(Printer& printer, const std::vector<std::string>& arguments)
{
    // The name becomes the PPD keyword "*ZAVPreJobInsertion" through MakeInsertionLine.
    SetNamedInsertion(printer, arguments, "PreJob");
}

void SetPostJob(Printer& printer, const std::vector<std::string>& arguments)
{
    SetNamedInsertion(printer, arguments, "PostJob");
}

void SetPreLabel(Printer& printer, const std::vector<std::string>& arguments)
{
    SetNamedInsertion(printer, arguments, "PreLabel");
}

void SetPostLabel(Printer& printer, const std::vector<std::string>& arguments)
{
    SetNamedInsertion(printer, arguments, "PostLabel");
}

}  // namespace Kelpwood::ZAVTool::Commands
