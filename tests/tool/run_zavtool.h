// Runs the built zavtool as an administrator would. CUPS_SERVER points at a loopback
// port where nobody listens unless the caller names a server, so no test ever reaches
// the machine's own CUPS.
#pragma once

#include <filesystem>
#include <fstream>
#include <system_error>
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

// A folder with links followed, "." and ".." resolved and no separator at the end, as
// far as it exists; the rest as written, normalised.
inline std::filesystem::path ResolvedFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, error);
    if (error)
        resolved = folder.lexically_normal();
    while (!resolved.has_filename() && resolved.has_relative_path())
        resolved = resolved.parent_path();
    return resolved;
}

// True when folder is the system's PPD folder, however it is written or linked to.
inline bool IsSystemPPDFolder(const std::filesystem::path& folder)
{
    return ResolvedFolder(folder) == ResolvedFolder("/etc/cups/ppd");
}

// A queue's PPD in the folder zavtool edits, which the test build points at a folder of
// its own; removed, with the editor's lock file beside it, when the test ends. Usable() is
// false for a build that would edit the system's /etc/cups/ppd.
class QueuePPD {
public:
    static bool Usable() { return !IsSystemPPDFolder(ZAV_PPD_FOLDER); }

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
