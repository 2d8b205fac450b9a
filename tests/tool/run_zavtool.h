// Runs the built zavtool as an administrator would. CUPS_SERVER points at a loopback
// port where nobody listens unless the caller names a server, so no test ever reaches
// the machine's own CUPS.
#pragma once

#include <filesystem>
#include <fstream>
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

// A queue's PPD in the folder zavtool edits, which the test build points at a folder of
// its own; removed, with the editor's lock file beside it, when the test ends. Usable() is
// false for a build that would edit the system's /etc/cups/ppd.
class QueuePPD {
public:
    static bool Usable() { return std::filesystem::path(ZAV_PPD_FOLDER) != "/etc/cups/ppd"; }

    QueuePPD(const std::string& queue, const std::string& contents)
        : path_(std::filesystem::path(ZAV_PPD_FOLDER) / (queue + ".ppd"))
    {
        std::filesystem::create_directories(path_.parent_path());
        std::ofstream(path_, std::ios::binary) << contents;
    }
    ~QueuePPD()
    {
        std::filesystem::remove(path_);
        std::filesystem::remove(path_.string() + ".lock");
    }
    QueuePPD(const QueuePPD&) = delete;
    QueuePPD& operator=(const QueuePPD&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace ZavTest
