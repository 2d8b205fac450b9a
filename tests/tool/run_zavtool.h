// Runs the built zavtool as an administrator would. CUPS_SERVER points at a loopback
// port where nobody listens unless the caller names a server, so no test ever reaches
// the machine's own CUPS.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/private_scheduler.h"
#include "support/process.h"

namespace ZavTest {

inline ProcessResult RunZavtool(const std::vector<std::string>& args, const std::string& input = "",
                                const std::string& cupsServer = "")
{
    ProcessOptions options;
    options.args = args;
    options.argv0 = "zavtool";
    options.input = input;
    options.env["CUPS_SERVER"] = cupsServer.empty() ? "127.0.0.1:" + std::to_string(FreePort()) : cupsServer;
    options.timeoutSeconds = 60;
    return RunProcess(ZAV_ZAVTOOL, options);
}

// What main writes on standard error for a failure of the driver's family.
inline std::string UnexpectedError(const std::string& message)
{
    return "An unexpected error has occurred: \n" + message + "\n";
}

}  // namespace ZavTest
