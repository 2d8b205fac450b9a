/*
 * Keeps one process-wide logger state, built by State() on first use: a prefix for each level and
 * the stream lines go to. The level functions write their prefix through WritePrefix and return
 * the stream, leaving the caller to finish the line. AppendLine builds lines of the same form in a
 * string, and Write sends that string in one write followed by a flush. LogSafe does not touch the
 * state; it uses the UTF-8 checks to turn each byte of a control character or malformed sequence
 * into a hex escape.
 */
#include "common/logger.h"

#include <fstream>
#include <iostream>

#include "common/escape.h"
#include "common/utf8.h"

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
    // The function-local static is built on the first call, so the level names and std::cerr apply
    // until SetPrefixes or SetStream changes them.
    static LoggerState state;
    return state;
}

// The length of the printable character that begins text; 0 for a control character or
// a byte that begins no well-formed sequence.
size_t PrintableSequenceLength(std::string_view text)
{
    const size_t length = UTF8SequenceLength(text);
    return length != 0 && !IsControlSequence(text, length) ? length : 0;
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
    // With a null pointer the stream becomes the unopened sink, so the references the level
    // functions return stay usable and their writes are dropped.
    s.stream = stream ? stream : &s.sink;
}

void AppendLine(std::string& lines, Level level, std::string_view text)
{
    const LoggerState& s = State();
    // The Debug prefix is the starting value, so the switch only changes it for the other levels.
    const std::string* prefix = &s.debug;
    switch (level) {
    case Level::Debug: break;
    case Level::Info: prefix = &s.info; break;
    case Level::Warning: prefix = &s.warning; break;
    case Level::Error: prefix = &s.error; break;
    case Level::Critical: prefix = &s.critical; break;
    }
    if (!prefix->empty()) {
        lines += *prefix;
        lines += ": ";
    }
    lines += text;
    lines += '\n';
}

void Write(std::string_view lines)
{
    std::ostream& out = *State().stream;
    out.write(lines.data(), static_cast<std::streamsize>(lines.size()));
    out.flush();
}

}  // namespace Logger

std::string LogSafe(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // For the two bytes C3 A9, the length is 2 and both are copied. A lone C3 gives 0 and
        // becomes "\xc3".
        const size_t length = PrintableSequenceLength(text.substr(i));
        if (length == 0) {
            // The first byte alone: what follows may start a good sequence.
            const auto byte = static_cast<unsigned char>(text[i]);
            out += "\\x";
            out += HexDigit(byte >> 4);
            out += HexDigit(byte & 0x0F);
            ++i;
        } else {
            // The whole multi-byte sequence is copied in one step, so a character is never split
            // across an escape.
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

}  // namespace Kelpwood
