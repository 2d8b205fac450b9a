/*
 * Turns a command line into an exit status. Options that need no printer (--version, help, render)
 * are handled first. After that, an optional "-p" or "-n" with its value is taken from the front,
 * and RunCommand resolves the printer and dispatches to the command table. Every exception is
 * funnelled into ReportCurrentException, so RunZAVTool itself never throws.
 */
#include "tool/program.h"

#include <exception>
#include <iostream>

#include "common/version.h"
#include "tool/command_table.h"
#include "tool/exceptions.h"
#include "tool/printer.h"
#include "tool/render.h"

namespace Kelpwood::ZAVTool {

namespace {

// Set by RunZAVTool before any usage text is printed, so PrintUsage shows the name the program was
// invoked by.
std::string ProgramName;

// Reports the exception being handled; returns the exit status it stands for.
int ReportCurrentException()
{
    try {
        // This rethrows the exception being handled, so the function must only be called from
        // inside a catch block.
        throw;
    } catch (const ResponseException& e) {
        std::cerr << "A response from the printer was unexpected or invalid: \n" << e.what() << std::endl;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "An unexpected error has occurred: \n" << e.what() << std::endl;
    } catch (...) {
        std::cerr << "An unexpected error has occurred: \nUnknown error" << std::endl;
    }
    return 1;
}

void CheckStandardOutput()
{
    // Flushing first makes a buffered write failure show up before status 0 is returned.
    std::cout.flush();
    if (!std::cout)
        throw IOException("Unable to write to standard output");
}

int RunCommand(const std::string& printerName, bool networkName, const std::vector<std::string>& words)
{
    // The printer is resolved and announced before the command name is checked, so even an unknown
    // command fails first if the printer cannot be found. An empty printerName picks the first
    // CUPS queue.
    Printer printer =
        networkName ? Printer::FromNetworkName(printerName) : Printer::FromName(printerName);
    std::cerr << "Printer: " << printer.GetName() << (printer.IsFromCUPS() ? " (from CUPS)" : "") << std::endl;
    const std::vector<std::string> arguments(words.begin() + 1, words.end());
    const auto command = CommandTable.find(words[0]);
    if (command == CommandTable.end()) {
        std::cerr << "Unknown command: " << words[0] << std::endl;
        return 1;
    }
    command->second(printer, arguments);
    CheckStandardOutput();
    return 0;
}

}  // namespace

void PrintUsage(std::ostream& out)
{
    out << "Usage:\n\n"
        << "  " << ProgramName << " [ -p printer ] command [ arguments ]\n\n"
        << "Refer to the man page for more information\n\n"
        << "  man zavtool\n";
}

int RunZAVTool(const std::vector<std::string>& arguments)
{
    try {
        if (arguments.empty()) {
            std::cerr << "Invalid invocation\n";
            return 1;
        }
        ProgramName = arguments[0];
        if (arguments.size() == 1) {
            PrintUsage(std::cerr);
            return 1;
        }
        // "--version" only counts when it is the sole argument; with more words it falls through
        // and is treated as a command name.
        if (arguments.size() == 2 && arguments[1] == "--version") {
            std::cerr << VersionString << std::endl;
            return 0;
        }
        std::vector<std::string> words(arguments.begin() + 1, arguments.end());
        if (words[0] == "--help" || words[0] == "-h" || words[0] == "-?") {
            PrintUsage(std::cout);
            CheckStandardOutput();
            return 0;
        }
        if (words[0] == "render") {
            Render(std::vector<std::string>(words.begin() + 1, words.end()));
            CheckStandardOutput();
            return 0;
        }
        std::string printerName;
        bool networkName = false;
        if (words[0] == "-p" || words[0] == "-n") {
            networkName = words[0] == "-n";
            if (words.size() == 1) {
                std::cerr << "Missing argument after '" << words[0] << "'" << std::endl;
                return 1;
            }
            printerName = words[1];
            words.erase(words.begin(), words.begin() + 2);
        }
        if (words.empty()) {
            std::cerr << "Missing command name" << std::endl;
            return 1;
        }
        return RunCommand(printerName, networkName, words);
    } catch (...) {
        return ReportCurrentException();
    }
}

}  // namespace Kelpwood::ZAVTool
