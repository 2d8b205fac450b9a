#include "common/logger.h"

#include <fstream>
#include <iostream>

namespace Kelpwood {
namespace {

struct LoggerState {
    std::string debug = "Debug";
    std::string info = "Info";
    std::string warning = "Warning";
    std::string error = "Error";
    std::string critical = "Critical";
    std::ostream* stream = &std::cerr;
    std::ofstream sink;  // never opened: every write to it fails quietly
};

LoggerState& State()
{
    static LoggerState state;
    return state;
}

}  // namespace

namespace Logger {

std::ostream& WritePrefix(const std::string& prefix)
{
    std::ostream& out = *State().stream;
    if (!prefix.empty())
        out << prefix << ": ";
    return out;
}

std::ostream& Debug() { return WritePrefix(State().debug); }
std::ostream& Info() { return WritePrefix(State().info); }
std::ostream& Warning() { return WritePrefix(State().warning); }
std::ostream& Error() { return WritePrefix(State().error); }
std::ostream& Critical() { return WritePrefix(State().critical); }

void SetPrefixes(const std::string& debug, const std::string& info, const std::string& warning,
                 const std::string& error, const std::string& critical)
{
    LoggerState& s = State();
    s.debug = debug;
    s.info = info;
    s.warning = warning;
    s.error = error;
    s.critical = critical;
}

void SetStream(std::ostream* stream)
{
    LoggerState& s = State();
    s.stream = stream ? stream : &s.sink;
}

}  // namespace Logger

std::string LogSafe(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

}  // namespace Kelpwood
