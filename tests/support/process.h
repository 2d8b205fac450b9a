// Runs a built program as CUPS or an administrator would: arguments, environment,
// bytes on standard input; collects standard output, standard error and the exit status.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ZavTest {

struct ProcessResult {
    int status = -1;       // exit status, or 128 + signal number when killed by a signal
    std::string out;       // standard output, raw bytes
    std::string err;       // standard error
    long peakResidentKiB = 0;  // the child's largest resident set (ru_maxrss), in KiB
};

struct ProcessOptions {
    std::vector<std::string> args;                     // argv[1...]; argv[0] is the program path
    std::optional<std::string> argv0;                   // overrides argv[0]
    std::map<std::string, std::optional<std::string>> env;  // set (value) or unset (nullopt)
    std::string input;                                 // written to standard input, then closed
    std::optional<std::string> stdoutFile;             // send standard output to this file instead
    int timeoutSeconds = 120;                          // the child is killed after this
};

ProcessResult RunProcess(const std::string& program, const ProcessOptions& options);

// Splits a text into its lines (without the line feeds).
std::vector<std::string> Lines(const std::string& text);

}  // namespace ZavTest
