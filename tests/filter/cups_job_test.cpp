// Real print jobs through a private CUPS scheduler (scripts/cupsd-test): the built
// rastertozav installed in the scheduler's own ServerBin, a queue made with lpadmin from
// a sample PPD, jobs submitted with lp, job states read over IPP.
#include <gtest/gtest.h>

#ifdef ZAV_HAVE_CUPS

#include <arpa/inet.h>
#include <cups/cups.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/raster_writer.h"
#include "support/temp_dir.h"

namespace {

using ZavTest::ProcessResult;
using ZavTest::RasterPage;

const std::string kSource = ZAV_SOURCE_DIR;
const std::string kProgram = ZAV_RASTERTOZAV;

struct JobStatus {
    int state = 0;  // IPP job-state: 3 pending ... 9 completed
    std::string message;  // job-printer-state-message
    int impressions = -1;  // job-impressions-completed
};

// A port nobody listens on right now.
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

class PrivateScheduler {
public:
    // Empty when the scheduler could not be started; why is in error.
    static std::unique_ptr<PrivateScheduler> Start(std::string& error)
    {
        auto scheduler = std::unique_ptr<PrivateScheduler>(new PrivateScheduler);
        ZavTest::ProcessOptions options;
        options.args = {kSource + "/scripts/cupsd-test", "start", scheduler->dir_.Path().string(), kProgram,
                        std::to_string(FreePort())};
        options.timeoutSeconds = 60;
        const ProcessResult r = ZavTest::RunProcess("/bin/bash", options);
        std::istringstream words(r.out);
        if (r.status != 0 || !(words >> scheduler->port_)) {
            error = r.out + r.err;
            scheduler->started_ = false;
            return nullptr;
        }
        return scheduler;
    }

    ~PrivateScheduler()
    {
        if (started_) {
            ZavTest::ProcessOptions options;
            options.args = {kSource + "/scripts/cupsd-test", "stop", dir_.Path().string()};
            ZavTest::RunProcess("/bin/bash", options);
        }
    }

    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
    const ZavTest::TempDir& Dir() const { return dir_; }
    std::filesystem::path Output(const std::string& queue) const { return dir_ / "out" / (queue + ".bin"); }

    ProcessResult Run(const std::string& program, std::vector<std::string> args) const
    {
        ZavTest::ProcessOptions options;
        args.insert(args.begin(), {"-h", Host()});
        options.args = args;
        options.timeoutSeconds = 60;
        return ZavTest::RunProcess(program, options);
    }

    // A queue that writes to Output(queue).
    ::testing::AssertionResult AddQueue(const std::string& queue, const std::string& ppd) const
    {
        const ProcessResult r = Run("/usr/sbin/lpadmin", {"-p", queue, "-E", "-v", "file://" + Output(queue).string(),
                                                          "-P", ppd});
        if (r.status != 0)
            return ::testing::AssertionFailure() << "lpadmin: " << r.err;
        return ::testing::AssertionSuccess();
    }

    // Submits the bytes as a file (readable by the scheduler) and returns the job id, or 0.
    int Print(const std::string& queue, const std::string& title, const std::string& bytes,
              const std::vector<std::string>& options = {}) const
    {
        const std::filesystem::path file = dir_.Write("job-" + std::to_string(++jobFiles_) + ".ras", bytes);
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
        const std::string prefix = "request id is " + queue + "-";
        const std::size_t at = r.out.find(prefix);
        if (r.status != 0 || at == std::string::npos) {
            ADD_FAILURE() << "lp: " << r.out << r.err;
            return 0;
        }
        return std::atoi(r.out.c_str() + at + prefix.size());
    }

    std::optional<JobStatus> Query(int job) const
    {
        http_t* http = httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
        if (!http)
            return std::nullopt;
        ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        const std::string uri = "ipp://" + Host() + "/jobs/" + std::to_string(job);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
        ipp_t* response = cupsDoRequest(http, request, "/");
        std::optional<JobStatus> status;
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

    // Polls until the job has left the pending and processing states (deadline 60 s).
    JobStatus WaitForJob(int job) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::optional<JobStatus> status;
        while (std::chrono::steady_clock::now() < deadline) {
            status = Query(job);
            if (status && status->state != IPP_JSTATE_PENDING && status->state != IPP_JSTATE_PROCESSING &&
                status->state != IPP_JSTATE_HELD)
                return *status;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "job " << job << " did not end in time; error_log:\n" << ErrorLog();
        return status.value_or(JobStatus{});
    }

    std::string ErrorLog() const { return ZavTest::ReadFile(dir_ / "log" / "error_log"); }

    // A job's lines in page_log ("<queue> <user> <job> " and the page field, which CUPS
    // fills with "total <pages>" when the job ends).
    std::vector<std::string> PageLog(const std::string& queue, int job) const
    {
        std::vector<std::string> pages;
        const std::string prefix = queue + " root " + std::to_string(job) + " ";
        for (const std::string& line : ZavTest::Lines(ZavTest::ReadFile(dir_ / "log" / "page_log")))
            if (line.rfind(prefix, 0) == 0)
                pages.push_back(line.substr(prefix.size()));
        return pages;
    }

private:
    PrivateScheduler() = default;

    ZavTest::TempDir dir_;
    int port_ = 0;
    bool started_ = true;
    mutable int jobFiles_ = 0;
};

class CupsJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the scheduler runs filters as lp and checks their ownership";
        for (const char* tool : {"/usr/sbin/cupsd", "/usr/sbin/lpadmin", "/usr/bin/lp", "/usr/bin/lpstat"})
            if (::access(tool, X_OK) != 0)
                GTEST_SKIP() << "needs the CUPS scheduler and clients: no " << tool;
        std::string error;
        scheduler = PrivateScheduler::Start(error);
        ASSERT_TRUE(scheduler) << "private cupsd did not start:\n" << error;
    }

    std::unique_ptr<PrivateScheduler> scheduler;
};

// Labels whose content differs from page to page.
std::vector<RasterPage> Labels(int count)
{
    std::vector<RasterPage> pages;
    for (int i = 0; i < count; ++i) {
        RasterPage page = RasterPage::Blank(406, 203, 203);
        for (uint32_t y = 20; y < 120; ++y)
            for (uint32_t x = 30 + 20 * static_cast<uint32_t>(i); x < 300; x += 3)
                page.SetPixel(x, y);
        pages.push_back(page);
    }
    return pages;
}

// What the filter writes for the job when run directly as CUPS runs it.
std::string DirectRun(const std::string& ppd, int job, const std::string& title, const std::string& bytes)
{
    ZavTest::ProcessOptions options;
    options.args = {std::to_string(job), "root", title, "1", ""};
    options.env["PPD"] = ppd;
    options.input = bytes;
    const ProcessResult r = ZavTest::RunProcess(kProgram, options);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST_F(CupsJobTest, LabelJobIsPrintedAndAccounted)
{
    const std::string ppd = kSource + "/samples/zav-zpl.ppd";
    ASSERT_TRUE(scheduler->AddQueue("labels", ppd));
    const std::string job = ZavTest::WriteRasterWithCups(Labels(3), ZavTest::CupsRasterMode::Compressed);
    const int id = scheduler->Print("labels", "Shelf labels", job);
    ASSERT_GT(id, 0);

    const JobStatus status = scheduler->WaitForJob(id);
    ASSERT_EQ(status.state, IPP_JSTATE_COMPLETED) << status.message << "\n" << scheduler->ErrorLog();
    // CUPS counts the "PAGE:" lines into the job's impressions and its page log total.
    EXPECT_EQ(status.impressions, 3);
    EXPECT_EQ(scheduler->PageLog("labels", id), std::vector<std::string>{"total 3"});

    // The printer file holds exactly the filter's stream for this job, insertions with
    // the job's id, user and title included.
    const std::string printed = ZavTest::ReadFile(scheduler->Output("labels"));
    EXPECT_TRUE(printed == DirectRun(ppd, id, "Shelf labels", job)) << "the printer file differs";
    EXPECT_NE(printed.find("^FX Job " + std::to_string(id) + " from root on "), std::string::npos);
    EXPECT_NE(printed.find(": Shelf labels^FS"), std::string::npos);
}

// The card printer's stream, byte for byte from its command table, with a job option
// passed by lp.
TEST_F(CupsJobTest, CardJobWithJobOption)
{
    ASSERT_TRUE(scheduler->AddQueue("cards", kSource + "/samples/zav-rxhk9m.ppd"));
    RasterPage page = RasterPage::Blank(16, 4, 300);
    page.data = {0x00, 0x00, 0xF0, 0x0F, 0x00, 0x00, 0x00, 0x00};
    const int id = scheduler->Print("cards", "Badge", ZavTest::WriteRasterWithCups({page}, ZavTest::CupsRasterMode::Plain),
                                    {"CuttingMode=EveryPage"});
    ASSERT_GT(id, 0);
    const JobStatus status = scheduler->WaitForJob(id);
    ASSERT_EQ(status.state, IPP_JSTATE_COMPLETED) << status.message << "\n" << scheduler->ErrorLog();

    std::string expected("\x1b\x40"                   // initialise
                         "\x1f\x62\x00\x00"           // thermal mode: simplex, front
                         "\x1b\x50\x04\x00"           // page height 4
                         "\x1f\x63\x00\x00"           // front side
                         "\x1f\x61\x01\x00",          // skip one blank row
                         18);
    expected += std::string("\x1b\x2e\x00\x01\x00\x00", 6) + std::string(53, '\0') + "\xf0\x0f" +
                std::string(53, '\0');               // row 1, centred in 108 bytes
    expected += "\x1b\x0c";                           // print; the blank rows 2 and 3 are not sent
    expected += "\x1b\x69";                           // knife cut after the card
    EXPECT_TRUE(ZavTest::ReadFile(scheduler->Output("cards")) == expected) << "the printer file differs";
    EXPECT_EQ(status.impressions, 1);
    EXPECT_EQ(scheduler->PageLog("cards", id), std::vector<std::string>{"total 1"});
}

// A raster stream that breaks off: the job does not complete, and CUPS shows the
// filter's critical line as the job's message.
TEST_F(CupsJobTest, BrokenRasterFailsTheJob)
{
    ASSERT_TRUE(scheduler->AddQueue("labels", kSource + "/samples/zav-zolc.ppd"));
    const std::string job = ZavTest::WriteRasterWithCups(Labels(1), ZavTest::CupsRasterMode::Plain);
    const int id = scheduler->Print("labels", "Broken", job.substr(0, 600));
    ASSERT_GT(id, 0);
    const JobStatus status = scheduler->WaitForJob(id);
    EXPECT_NE(status.state, IPP_JSTATE_COMPLETED);
    EXPECT_EQ(status.message, "An exception occurred during filter execution: Unable to read from input")
        << scheduler->ErrorLog();
    EXPECT_EQ(status.impressions, 0);
}

}  // namespace

#endif  // ZAV_HAVE_CUPS
