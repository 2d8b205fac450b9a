// Real print jobs through a private CUPS scheduler (scripts/cupsd-test): the built
// rastertozav installed in the scheduler's own ServerBin, a queue made with lpadmin from
// a sample PPD, jobs submitted with lp, job states read over IPP.
#include <gtest/gtest.h>

#ifdef ZAV_HAVE_CUPS

#include <cups/cups.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/private_scheduler.h"
#include "support/process.h"
#include "support/raster_writer.h"
#include "support/temp_dir.h"

namespace {

using ZavTest::ProcessResult;
using ZavTest::RasterPage;

const std::string kSource = ZAV_SOURCE_DIR;
const std::string kProgram = ZAV_RASTERTOZAV;

using ZavTest::JobStatus;

class CupsJobTest : public ZavTest::PrivateSchedulerTest {};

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

// A raster stream that breaks off: the job does not complete, and CUPS has the filter's
// critical line.
TEST_F(CupsJobTest, BrokenRasterFailsTheJob)
{
    ASSERT_TRUE(scheduler->AddQueue("labels", kSource + "/samples/zav-zolc.ppd"));
    const std::string job = ZavTest::WriteRasterWithCups(Labels(1), ZavTest::CupsRasterMode::Plain);
    const int id = scheduler->Print("labels", "Broken", job.substr(0, 600));
    ASSERT_GT(id, 0);
    const JobStatus status = scheduler->WaitForJob(id);
    EXPECT_NE(status.state, IPP_JSTATE_COMPLETED);
    // The scheduler shows the filter's line as the job's message, or, when it finishes the
    // job before taking that line as the message (a busy machine), its own "Filter failed";
    // the line itself always reaches its log.
    const std::string line = "An exception occurred during filter execution: Unable to read from input";
    EXPECT_TRUE(status.message == line || status.message == "Filter failed") << status.message;
    EXPECT_NE(scheduler->ErrorLog().find(line), std::string::npos) << scheduler->ErrorLog();
    EXPECT_EQ(status.impressions, 0);
}

}  // namespace

#endif  // ZAV_HAVE_CUPS
