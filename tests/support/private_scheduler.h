// A private CUPS scheduler for tests (scripts/cupsd-test): its own folders under a
// temporary folder, listening on a free loopback port, the built rastertozav in its
// ServerBin; stopped when the object goes. Queues are made with lpadmin, jobs submitted
// with lp, job states read over IPP.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace ZavTest {

// A loopback port nobody listens on right now.
int FreePort();

struct JobStatus {
    int state = 0;         // IPP job-state: 3 pending ... 9 completed
    std::string message;   // job-printer-state-message
    int impressions = -1;  // job-impressions-completed
};

struct SchedulerOptions {
    // When set: the backend "zav" runs this program over the fake USB bus in BusFile().
    std::string zav;
    std::string fakeUSBLibrary;
    // When set: the scheduler's folder of installed PPDs.
    std::string modelFolder;
};

class PrivateScheduler {
public:
    // Why the scheduler cannot run here (not root, CUPS not installed); empty when it can.
    static std::string MissingPrerequisite();

    // Empty when the scheduler could not be started; why is in error.
    static std::unique_ptr<PrivateScheduler> Start(std::string& error, const SchedulerOptions& options = {});
    ~PrivateScheduler();

    int Port() const { return port_; }
    // "127.0.0.1:<port>", as CUPS_SERVER or lpadmin -h take it.
    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
    const TempDir& Dir() const { return dir_; }
    std::filesystem::path Output(const std::string& queue) const { return dir_ / "out" / (queue + ".bin"); }
    // The fake USB bus description the "zav" backend reads (see tests/fakes/fake_usb.h).
    std::filesystem::path BusFile() const { return dir_ / "usb" / "bus"; }

    // Runs a CUPS client program with "-h Host()" before the arguments.
    ProcessResult Run(const std::string& program, std::vector<std::string> args) const;

    // A queue with the PPD that writes to Output(queue).
    ::testing::AssertionResult AddQueue(const std::string& queue, const std::string& ppd) const;
    // A queue with the PPD and any device URI (socket://, lpd://, ...).
    ::testing::AssertionResult AddQueue(const std::string& queue, const std::string& deviceURI,
                                        const std::string& ppd) const;

    // Submits the bytes as a file (readable by the scheduler) and returns the job id, or 0.
    int Print(const std::string& queue, const std::string& title, const std::string& bytes,
              const std::vector<std::string>& options = {}) const;

    std::optional<JobStatus> Query(int job) const;
    // Polls until the job has left the pending, processing and held states (60 s at most).
    JobStatus WaitForJob(int job) const;

    std::string ErrorLog() const;
    // A job's lines in page_log ("<queue> <user> <job> " and the page field, which CUPS
    // fills with "total <pages>" when the job ends).
    std::vector<std::string> PageLog(const std::string& queue, int job) const;

private:
    PrivateScheduler() = default;

    TempDir dir_;
    int port_ = 0;
    bool started_ = true;
    mutable int jobFiles_ = 0;
};

// A fixture whose tests each get a scheduler of their own; skipped where one cannot run.
class PrivateSchedulerTest : public ::testing::Test {
protected:
    void SetUp() override;

    std::unique_ptr<PrivateScheduler> scheduler;
};

}  // namespace ZavTest
