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

}  // namespace Logger

// Text from outside (paths, option values, job titles) put on one log line: line
// breaks become "\n" and "\r", so no forged CUPS control line ("ATTR:", "PAGE:" ...)
// can start inside a message.
std::string LogSafe(std::string_view text);

}  // namespace Kelpwood
