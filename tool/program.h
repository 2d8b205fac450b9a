// The zavtool program: a command line to an exit status.
//
//   zavtool --version                           "2.09" on standard error, status 0
//   zavtool --help | -h | -?                    the usage text on standard output, status 0
//   zavtool render [input] [-o file] [-r res]   no printer needed (tool/render.h)
//   zavtool [ -p printer | -n host:port ] command [ arguments ]
//
// The printer is resolved (tool/printer.h; no -p or -n means the first CUPS queue) and
// named on standard error ("Printer: <name>", " (from CUPS)" for a queue) before the
// command is looked up in the command table (tool/command_table.h).
//
// Exit status: 0 success; 2 the printer's answer was unexpected or invalid
// (ResponseException: "A response from the printer was unexpected or invalid: " and the
// message on the next line); 1 everything else: usage errors, and every other exception
// ("An unexpected error has occurred: " and the message on the next line), those of the
// image and compression libraries and of the standard library included. Results go to
// standard output, messages to standard error; a failed write of standard output is a
// failure too.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace Kelpwood::ZAVTool {

// "Usage:\n\n  <program name> [ -p printer ] command [ arguments ]\n\n..." with the name
// the program was invoked by.
void PrintUsage(std::ostream& out);

// arguments[0] is the invocation name. Never throws.
int RunZAVTool(const std::vector<std::string>& arguments);

}  // namespace Kelpwood::ZAVTool
