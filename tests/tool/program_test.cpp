// zavtool's command line: usage, version, option errors, printer names that are no
// printer, and the exit statuses of each.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ppd_oracles.h"
#include "run_zavtool.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using ZavTest::ProcessResult;
using ZavTest::RunZavtool;
using ZavTest::UnexpectedError;

const std::string kUsage =
    "Usage:\n\n  zavtool [ -p printer ] command [ arguments ]\n\nRefer to the man page for more information\n\n"
    "  man zavtool\n";

struct ProgramCase {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

TEST(ProgramTest, CommandLine)
{
    const std::vector<ProgramCase> cases = {
        {{}, 1, "", kUsage},
        {{"--help"}, 0, kUsage, ""},
        {{"--help", "extra"}, 0, kUsage, ""},
        {{"-h"}, 0, kUsage, ""},
        {{"-?", "-p", "-"}, 0, kUsage, ""},
        {{"--version"}, 0, "", "2.09\n"},
        {{"-p"}, 1, "", "Missing argument after '-p'\n"},
        {{"-n"}, 1, "", "Missing argument after '-n'\n"},
        // No printer is resolved without a command.
        {{"-p", "lp"}, 1, "", "Missing command name\n"},
        {{"-p", "-", "nosuch"}, 1, "", "Printer: stdout\nUnknown command: nosuch\n"},
        // "render" as a command word is looked up in the table like any other.
        {{"-p", "-", "render"}, 1, "", "Printer: stdout\nUnknown command: render\n"},
        {{"-p", "-", "--version"}, 1, "", "Printer: stdout\nUnknown command: --version\n"},
        // render needs no printer: its failures are reported like any failed command's.
        {{"render", "/nonexistent/in.zolc"}, 1, "", UnexpectedError("Unable to read from input file")},
        // The printer is found and named before the command's words are checked.
        {{"-n", "127.0.0.1:9100", "getstatus", "x"}, 1, "",
         "Printer: 127.0.0.1:9100\n" +
             UnexpectedError("Unexpected number of arguments given (1). Expected 0 arguments")},
        {{"-n", "printer", "getstatus"}, 1, "", UnexpectedError("Expected \"host:port\" format")},
        // Without a reachable CUPS server no queue exists.
        {{"feedlabel"}, 1, "", UnexpectedError("No suitable printer found")},
        {{"--version", "x"}, 1, "", UnexpectedError("No suitable printer found")},
        {{"-p", "lp", "feedlabel"}, 1, "", UnexpectedError("Unknown printer: lp")},
        {{"-p", "", "feedlabel"}, 1, "", UnexpectedError("No suitable printer found")},
    };
    for (const ProgramCase& c : cases) {
        std::string trace;
        for (const std::string& word : c.args)
            trace += " '" + word + "'";
        SCOPED_TRACE(trace);
        const ProcessResult r = RunZavtool(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// A numeric port outside 1 to 65535 is never wrapped into another port by the resolver.
TEST(ProgramTest, PortsOutsideTheRangeAreUnresolvable)
{
    for (const std::string port : {"", "0", "70000", "65536", "-5", "4294976396"}) {
        const std::string address = "127.0.0.1:" + port;
        const ProcessResult r = RunZavtool({"-n", address, "feedlabel"});
        EXPECT_EQ(r.status, 1) << address;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("Unable to resolve " + address + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(UnexpectedError("Unable to resolve \"" + address + "\"")), std::string::npos) << r.err;
    }
    // An IPv6 literal is cut at its first ":".
    const ProcessResult r = RunZavtool({"-n", "fe80::1:9100", "feedlabel"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(UnexpectedError("Unable to resolve \"fe80::1:9100\"")), std::string::npos) << r.err;
}

TEST(ProgramTest, NobodyListening)
{
    const std::string address = "127.0.0.1:" + std::to_string(ZavTest::FreePort());
    const ProcessResult r = RunZavtool({"-n", address, "feedlabel"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Printer: " + address + "\n" + UnexpectedError("Unable to connect"));
}

TEST(ProgramTest, DevicePaths)
{
    ZavTest::TempDir dir;
    const std::string file = dir.Write("not-a-device", "keep").string();
    const std::vector<ProgramCase> cases = {
        {{"-p", "/dev/null", "feedlabel"}, 0, "", "Printer: /dev/null\n"},
        {{"-p", file, "feedlabel"}, 1, "", "Printer: " + file + "\n" + UnexpectedError("Unable to connect to device")},
        {{"-p", dir.Path().string(), "setport", "1"}, 1, "",
         "Printer: " + dir.Path().string() + "\n" + UnexpectedError("Unable to connect to device")},
        {{"-p", "/nonexistent/device", "feedlabel"}, 1, "",
         "Printer: /nonexistent/device\n" + UnexpectedError("Unable to connect to device")},
        // A device that refuses the bytes: the failed write is a failure.
        {{"-p", "/dev/full", "feedlabel"}, 1, "", "Printer: /dev/full\n" + UnexpectedError("Unable to write to device")},
        // testlabel never connects, so even a path that is no device gets that far.
        {{"-p", file, "testlabel"}, 1, "", "Printer: " + file + "\n" + UnexpectedError("Test labels not implemented yet")},
    };
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const ProcessResult r = RunZavtool(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(ZavTest::ReadFile(file), "keep");
}

// Results that cannot be written are a failure, not a success.
TEST(ProgramTest, FailedStandardOutput)
{
    ZavTest::ProcessOptions options;
    options.args = {"--help"};
    options.stdoutFile = "/dev/full";
    ProcessResult r = ZavTest::RunProcess(ZAV_ZAVTOOL, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, UnexpectedError("Unable to write to standard output"));

    options.args = {"-p", "-", "feedlabel"};
    r = ZavTest::RunProcess(ZAV_ZAVTOOL, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Printer: stdout\n" + UnexpectedError("Unable to write to device"));
}

// The suite's guard against editing the system's PPD folder knows it however the build
// setting writes it, also through a link.
TEST(ProgramTest, SystemPPDFolderHoweverWritten)
{
    namespace fs = std::filesystem;
    const ZavTest::TempDir links;
    fs::create_directory_symlink("/etc", links / "etc");
    std::vector<std::pair<std::string, bool>> cases = {
        {"/etc/cups/ppd", true},
        {"/etc/cups/ppd/", true},
        {"/etc/cups//ppd//", true},
        {"/etc/cups/./ppd/.", true},
        {"/usr/../etc/cups/ppd", true},
        {(links / "etc" / "cups" / "ppd").string(), true},
        {(links / "etc" / "cups" / "ppd" / "").string(), true},
        {"/etc/cups/ppd2", false},
        {"/etc/cups", false},
        {"/etc/cups/ppd/queues", false},
        {(links / "ppd").string(), false},
    };
    // A link to the folder itself resolves only when the folder is there.
    if (fs::is_directory("/etc/cups/ppd")) {
        fs::create_directory_symlink("/etc/cups/ppd", links / "system-ppd");
        cases.emplace_back((links / "system-ppd").string(), true);
        cases.emplace_back((links / "system-ppd" / "").string(), true);
    }
    for (const auto& [folder, system] : cases)
        EXPECT_EQ(ZavTest::IsSystemPPDFolder(folder), system) << folder;
}

// The four insertion commands, started together on one queue made with the shipped ZOLC
// PPD, round after round: each waits for the others, and every change lands. The queue's
// PPD is in the build's PPD folder (never the system's /etc/cups/ppd).
class InsertionEditorsTest : public ZavTest::PrivateSchedulerTest {};

TEST_F(InsertionEditorsTest, EditorsAtOnceAllLand)
{
    namespace fs = std::filesystem;
    if (!ZavTest::QueuePPD::Usable())
        GTEST_SKIP() << "this build edits the system's PPD folder; configure with -DZAV_PPD_DIR=<folder>";
    const std::string sample = std::string(ZAV_SOURCE_DIR) + "/samples/zav-zolc.ppd";
    const std::string queue = "editors_" + std::to_string(::getpid());
    const ZavTest::QueuePPD queuePPD(queue, ZavTest::ReadFile(sample));
    const fs::path& ppd = queuePPD.Path();
    // Nobody listens there: the commands only edit the PPD.
    ASSERT_TRUE(scheduler->AddQueue(queue, "socket://127.0.0.1:" + std::to_string(ZavTest::FreePort()), sample));

    const std::vector<std::pair<std::string, std::string>> commands = {
        {"setprejob", "ZAVPreJobInsertion"},
        {"setpostjob", "ZAVPostJobInsertion"},
        {"setprelabel", "ZAVPreLabelInsertion"},
        {"setpostlabel", "ZAVPostLabelInsertion"},
    };
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) {
        if (std::string(*variable).rfind("CUPS_SERVER=", 0) != 0)
            environment.emplace_back(*variable);
    }
    environment.push_back("CUPS_SERVER=" + scheduler->Host());
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    ASSERT_EQ(posix_spawn_file_actions_init(&quiet), 0);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);

    for (int round = 0; round < 10 && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<pid_t> editors;
        for (const auto& [command, keyword] : commands) {
            std::vector<std::string> args = {"zavtool", "-p", queue, command, "string",
                                             command + " " + std::to_string(round)};
            std::vector<char*> argv;
            for (std::string& arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            pid_t pid = 0;
            ASSERT_EQ(posix_spawn(&pid, ZAV_ZAVTOOL, &quiet, nullptr, argv.data(), envp.data()), 0);
            editors.push_back(pid);
        }
        for (const pid_t pid : editors) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        for (const auto& [command, keyword] : commands)
            EXPECT_EQ(ZavTest::CupsValue(ppd.string(), keyword, "String"), command + " " + std::to_string(round));
    }
    posix_spawn_file_actions_destroy(&quiet);
}

}  // namespace
