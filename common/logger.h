// The leveled logger. A line is the level's prefix, ": " and the text (the text alone
// when the prefix is empty), ended by the caller with std::endl. There is no threshold
// and no time stamp. Filters and backends set the CUPS prefixes ("DEBUG" ... "CRIT"),
// so CUPS reads the lines from standard error.
//
//   Kelpwood::Logger::Error() << "Unable to open " << Kelpwood::LogSafe(path) << std::endl;
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace Kelpwood {
namespace Logger {

std::ostream& Debug();
std::ostream& Info();
std::ostream& Warning();
std::ostream& Error();
std::ostream& Critical();

// Writes the prefix and ": " (nothing when the prefix is empty); returns the log stream.
std::ostream& WritePrefix(const std::string& prefix);

void SetPrefixes(const std::string& debug, const std::string& info, const std::string& warning,
                 const std::string& error, const std::string& critical);

// The stream is not owned. A null pointer selects a sink that discards everything.
void SetStream(std::ostream* stream);

enum class Level { Debug, Info, Warning, Error, Critical };

// For lines written per chunk of data, whole lines in as few system calls as the caller
// likes: AppendLine adds one line (prefix, ": ", text, newline) to `lines`; Write hands
// `lines` to the stream in one write and flushes (on standard error, one system call).
void AppendLine(std::string& lines, Level level, std::string_view text);
void Write(std::string_view lines);

}  // namespace Logger

// Text from outside (paths, option values, job titles, device texts, names CUPS returns)
// put on one printable log line: control characters (00-1F, 7F, and the C1 controls
// U+0080-U+009F) and every byte that is not part of well-formed UTF-8 (common/utf8.h)
// become "\x" and two lower-case hex digits, byte by byte. So no
// forged line (a CUPS "ATTR:" or "PAGE:" line, a syslog line) can start inside a message,
// and no terminal escape reaches an administrator's console. "a\nb\x1b\xff" gives
// "a\\x0ab\\x1b\\xff"; valid UTF-8 and backslashes stay as they are.
std::string LogSafe(std::string_view text);

}  // namespace Kelpwood
