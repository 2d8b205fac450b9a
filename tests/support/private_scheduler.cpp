/*
 * Starts a CUPS scheduler of its own for a test through a shell script, then drives it with the
 * CUPS command-line clients and over IPP. Start passes the script a temporary folder, the filter
 * and a port, and keeps the port the script prints back. The destructor stops the scheduler only
 * if Start succeeded. Print writes each job to a new file in that folder and parses lp's reply for
 * the job id, and WaitForJob polls Query until the job settles. ErrorLog and PageLog read the
 * scheduler's logs from the same folder.
 */
#include "support/private_scheduler.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace ZavTest {

namespace {

// Build-time paths: the source tree, which holds scripts/cupsd-test, and the built filter handed
// to that script.
const std::string kSource = ZAV_SOURCE_DIR;
const std::string kFilter = ZAV_RASTERTOZAV;

}  // namespace

// Binds a loopback socket to port 0 so the kernel picks a free port, reads that port back with
// getsockname and closes the socket again; the result is 0 when bind or getsockname fails.
int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

std::string PrivateScheduler::MissingPrerequisite()
{
    if (::geteuid() != 0)
        return "needs root: the scheduler runs filters as lp and checks their ownership";
    // The first client that is missing or not executable is named in the reason.
    for (const char* tool : {"/usr/sbin/cupsd", "/usr/sbin/lpadmin", "/usr/bin/lp", "/usr/bin/lpstat",
                             "/usr/sbin/lpinfo"})
        if (::access(tool, X_OK) != 0)
            return std::string("needs the CUPS scheduler and clients: no ") + tool;
    return "";
}

std::unique_ptr<PrivateScheduler> PrivateScheduler::Start(std::string& error, const SchedulerOptions& settings)
{
    auto scheduler = std::unique_ptr<PrivateScheduler>(new PrivateScheduler);
    ProcessOptions options;
    // The port from FreePort is only handed to the script; port_ is set from the first word the
    // script prints on standard output.
    options.args = {kSource + "/scripts/cupsd-test", "start", scheduler->dir_.Path().string(), kFilter,
                    std::to_string(FreePort())};
    // The fake USB library is passed only together with a zav program.
    if (!settings.zav.empty())
        options.args.insert(options.args.end(), {"--zav", settings.zav, "--fake-usb", settings.fakeUSBLibrary});
    if (!settings.modelFolder.empty())
        options.args.insert(options.args.end(), {"--model", settings.modelFolder});
    options.timeoutSeconds = 60;
    const ProcessResult r = RunProcess("/bin/bash", options);
    std::istringstream words(r.out);
    // A zero exit status is not enough; output that does not begin with a number also counts as a
    // failed start.
    if (r.status != 0 || !(words >> scheduler->port_)) {
        error = r.out + r.err;
        // Clearing started_ keeps the destructor from running the stop action for a scheduler that
        // never came up.
        scheduler->started_ = false;
        return nullptr;
    }
    return scheduler;
}

PrivateScheduler::~PrivateScheduler()
{
    if (started_) {
        ProcessOptions options;
        options.args = {kSource + "/scripts/cupsd-test", "stop", dir_.Path().string()};
        RunProcess("/bin/bash", options);
    }
}

ProcessResult PrivateScheduler::Run(const std::string& program, std::vector<std::string> args) const
{
    ProcessOptions options;
    args.insert(args.begin(), {"-h", Host()});
    options.args = args;
    options.timeoutSeconds = 60;
    return RunProcess(program, options);
}

::testing::AssertionResult PrivateScheduler::AddQueue(const std::string& queue, const std::string& ppd) const
{
    // With a file URI to Output(queue), whatever the filter chain sends to the printer lands in
    // out/<queue>.bin inside the temporary folder.
    return AddQueue(queue, "file://" + Output(queue).string(), ppd);
}

::testing::AssertionResult PrivateScheduler::AddQueue(const std::string& queue, const std::string& deviceURI,
                                                      const std::string& ppd) const
{
    const ProcessResult r = Run("/usr/sbin/lpadmin", {"-p", queue, "-E", "-v", deviceURI, "-P", ppd});
    if (r.status != 0)
        return ::testing::AssertionFailure() << "lpadmin: " << r.err;
    return ::testing::AssertionSuccess();
}

int PrivateScheduler::Print(const std::string& queue, const std::string& title, const std::string& bytes,
                            const std::vector<std::string>& options) const
{
    // jobFiles_ is mutable so that this const method can give each job a file name of its own:
    // job-1.ras, job-2.ras and so on.
    const std::filesystem::path file = dir_.Write("job-" + std::to_string(++jobFiles_) + ".ras", bytes);
    // Mode 0644 is set explicitly so that users other than the owner, such as lp, can read the
    // file.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    std::vector<std::string> args = {"-d", queue, "-t", title};
    for (const std::string& option : options) {
        args.push_back("-o");
        args.push_back(option);
    }
    args.push_back(file.string());
    // "request id is <queue>-<job> (1 file(s))"
    const ProcessResult r = Run("/usr/bin/lp", args);
    // For queue "q" and the reply "request id is q-12 (1 file(s))", atoi reads 12 after the prefix
    // and stops at the space.
    const std::string prefix = "request id is " + queue + "-";
    const std::size_t at = r.out.find(prefix);
    if (r.status != 0 || at == std::string::npos) {
        ADD_FAILURE() << "lp: " << r.out << r.err;
        return 0;
    }
    return std::atoi(r.out.c_str() + at + prefix.size());
}

std::optional<JobStatus> PrivateScheduler::Query(int job) const
{
    // A new connection is opened for each call, with a 5000 ms timeout, so a scheduler that has
    // gone away makes Query return nullopt.
    http_t* http = httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (!http)
        return std::nullopt;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::string uri = "ipp://" + Host() + "/jobs/" + std::to_string(job);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
    // cupsDoRequest frees the request itself, so only the response is deleted below.
    ipp_t* response = cupsDoRequest(http, request, "/");
    std::optional<JobStatus> status;
    // Status codes up to IPP_STATUS_OK_CONFLICTING count as success. A missing attribute keeps its
    // JobStatus default, such as impressions -1.
    if (response && ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING) {
        status = JobStatus{};
        if (ipp_attribute_t* a = ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
            status->state = ippGetInteger(a, 0);
        if (ipp_attribute_t* a = ippFindAttribute(response, "job-printer-state-message", IPP_TAG_TEXT))
            status->message = ippGetString(a, 0, nullptr);
        if (ipp_attribute_t* a = ippFindAttribute(response, "job-impressions-completed", IPP_TAG_INTEGER))
            status->impressions = ippGetInteger(a, 0);
    }
    ippDelete(response);
    httpClose(http);
    return status;
}

JobStatus PrivateScheduler::WaitForJob(int job) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::optional<JobStatus> status;
    while (std::chrono::steady_clock::now() < deadline) {
        status = Query(job);
        // Any state other than pending, processing and held ends the wait. A query that fails is
        // simply tried again 100 ms later.
        if (status && status->state != IPP_JSTATE_PENDING && status->state != IPP_JSTATE_PROCESSING &&
            status->state != IPP_JSTATE_HELD)
            return *status;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "job " << job << " did not end in time; error_log:\n" << ErrorLog();
    // On timeout this returns the last reply, or a JobStatus with state 0 if no query succeeded.
    return status.value_or(JobStatus{});
}

std::string PrivateScheduler::ErrorLog() const { return ReadFile(dir_ / "log" / "error_log"); }

std::vector<std::string> PrivateScheduler::PageLog(const std::string& queue, int job) const
{
    std::vector<std::string> pages;
    // The trailing space keeps job 5 from matching job 51. For queue q and job 5, the line "q root
    // 5 total 1" yields "total 1".
    const std::string prefix = queue + " root " + std::to_string(job) + " ";
    for (const std::string& line : Lines(ReadFile(dir_ / "log" / "page_log")))
        if (line.rfind(prefix, 0) == 0)
            pages.push_back(line.substr(prefix.size()));
    return pages;
}

void PrivateSchedulerTest::SetUp()
{
    // GTEST_SKIP returns from SetUp, so the test body is skipped.
    const std::string missing = PrivateScheduler::MissingPrerequisite();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    std::string error;
    scheduler = PrivateScheduler::Start(error);
    ASSERT_TRUE(scheduler) << "private cupsd did not start:\n" << error;
}

}  // namespace ZavTest
