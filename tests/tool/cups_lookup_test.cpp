// zavtool finding its printer as a queue of a private CUPS scheduler (scripts/cupsd-test),
// reached through CUPS_SERVER: a socket queue whose device is a fake label printer, an
// lpd queue and a queue whose device URI has a bracketed IPv6 host. The queue names sort
// the odd ones first, so a lookup that read every queue's URI would trip over them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/label_printer.h"
#include "filter/job_settings.h"
#include "filter/ppd_file.h"
#include "ppd_oracles.h"
#include "run_zavtool.h"

namespace {

namespace fs = std::filesystem;
using ZavTest::FakeLabelPrinter;
using ZavTest::ProcessResult;
using ZavTest::RunZavtool;
using ZavTest::UnexpectedError;

const std::string kSource = ZAV_SOURCE_DIR;
const std::string kSamplePPD = kSource + "/samples/zav-zolc.ppd";

class CupsLookupTest : public ZavTest::PrivateSchedulerTest {
protected:
    ProcessResult Run(const std::vector<std::string>& args) const
    {
        return RunZavtool(args, "", scheduler->Host());
    }
};

TEST_F(CupsLookupTest, QueuesByName)
{
    FakeLabelPrinter::Script script;
    script.requestLength = 6;
    script.answer = {std::string("\x01\x02", 2) + "03" + "0120" + "0" + "\x03\x04\x0a\x0d"};
    FakeLabelPrinter printer(script);
    ASSERT_TRUE(scheduler->AddQueue("a_ipv6", "socket://[::1]:9100", kSamplePPD));
    ASSERT_TRUE(scheduler->AddQueue("b_lpd", "lpd://127.0.0.1/queue", kSamplePPD));
    ASSERT_TRUE(scheduler->AddQueue("c_label", "socket://" + printer.Address(), kSamplePPD));

    ProcessResult r = Run({"-p", "c_label", "getstatus"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Printer: c_label (from CUPS)\n");
    EXPECT_EQ(r.out, "Status code: 3\nRemaining count: 120\n");
    EXPECT_EQ(printer.Connections(), std::vector<std::string>{"{WS|}\n"});

    const struct {
        std::vector<std::string> args;
        std::string failure;
    } failures[] = {
        {{"-p", "b_lpd", "feedlabel"}, "Unsupported printer connection type, only \"socket\" printers accepted"},
        {{"-p", "a_ipv6", "feedlabel"}, "Invalid URI: socket://[::1]:9100"},
        {{"-p", "nosuch", "feedlabel"}, "Unknown printer: nosuch"},
        // Queue names are matched exactly.
        {{"-p", "C_LABEL", "feedlabel"}, "Unknown printer: C_LABEL"},
        // Without a name the first queue of the server's list is taken, whatever it is.
        {{"feedlabel"}, "Invalid URI: socket://[::1]:9100"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.args.size() > 1 ? f.args[1] : f.args[0]);
        r = Run(f.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, UnexpectedError(f.failure));
    }
}

// setprejob through a CUPS queue edits <queue>.ppd in the build's PPD folder, which the
// test build points at a folder of its own (never the system's /etc/cups/ppd).
TEST_F(CupsLookupTest, InsertionOfAQueue)
{
    if (!ZavTest::QueuePPD::Usable())
        GTEST_SKIP() << "this build edits the system's PPD folder; configure with -DZAV_PPD_DIR=<folder>";
    const std::string queue = "insertion_" + std::to_string(::getpid());
    std::string text = ZavTest::ReadFile(kSamplePPD);
    text += "*ZAVPreJobInsertion String: \"{WS|}\\n\"\n*ZAVPostJobInsertion File: \"/tmp/post.txt\"\n";
    const ZavTest::QueuePPD queuePPD(queue, text);
    const fs::path& ppd = queuePPD.Path();

    FakeLabelPrinter printer({});
    ASSERT_TRUE(scheduler->AddQueue(queue, "socket://" + printer.Address(), kSamplePPD));
    const ProcessResult r = Run({"-p", queue, "setprejob", "string", "Hello \"%u\"\\r\\n"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Printer: " + queue + " (from CUPS)\n");
    EXPECT_EQ(r.out, "Hello \\x22%u\\x22\\r\\n\n");
    EXPECT_EQ(ZavTest::CupsValue(ppd.string(), "ZAVPreJobInsertion", "String"), "Hello \\x22%u\\x22\\r\\n");
    EXPECT_EQ(ZavTest::CupsValue(ppd.string(), "ZAVPostJobInsertion", "File"), "/tmp/post.txt");
    const Kelpwood::JobSettings settings = Kelpwood::LoadJobSettings(Kelpwood::PPDFile(ppd.string()));
    EXPECT_EQ(settings.GetInsertion("Pre", "Job").Value(), "Hello \"%u\"\r\n");
    // Editing the insertion needs no connection to the printer.
    EXPECT_EQ(printer.Connections(), std::vector<std::string>{});

    // A queue whose PPD is not in the folder.
    ASSERT_TRUE(scheduler->AddQueue(queue + "_x", "socket://" + printer.Address(), kSamplePPD));
    const ProcessResult missing = Run({"-p", queue + "_x", "setpostjob", "string", "x"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find(UnexpectedError("Unable to read from " + (ppd.parent_path() / (queue + "_x.ppd")).string())),
              std::string::npos)
        << missing.err;
}

}  // namespace
