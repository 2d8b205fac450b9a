/*
 * Tests ZOLCCommandWriter: wrapping each command in a prefix and suffix, filling letter-run fields
 * in a format with numbers, turning a failed stream into IOException, and turning feed, cut-strip,
 * back-feed and tone options into AX and AY commands. JobOptions builds the options a job would
 * see by loading PPD custom-parameter limits first and then parsing the job's option text.
 * Adjustments runs WriteFineAdjustments under a LogCapture and returns only the bytes written.
 * LogCapture points the shared Logger at a string for one test and resets it in its destructor, so
 * captures must not overlap.
 */
#include "filter/zolc_command_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/logger.h"
#include "filter/filter.h"
#include "filter/option_store.h"
#include "filter/ppd_defaults.h"
#include "filter/ppd_file.h"
#include "support/process.h"

namespace {

using Kelpwood::OptionStore;
using Kelpwood::ZOLCCommandWriter;

// Collects the log lines of one test, with the filter's prefixes.
class LogCapture {
public:
    // Switches the Logger's stream and its upper-case prefixes, so Lines() can compare whole log
    // lines.
    LogCapture()
    {
        Kelpwood::Logger::SetStream(&log_);
        Kelpwood::Logger::SetPrefixes("DEBUG", "INFO", "WARNING", "ERROR", "CRIT");
    }
    // Resets to std::cerr and fixed prefixes, not to whatever was set before the capture.
    ~LogCapture()
    {
        Kelpwood::Logger::SetStream(&std::cerr);
        Kelpwood::Logger::SetPrefixes("Debug", "Info", "Warning", "Error", "Critical");
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::vector<std::string> Lines() const { return ZavTest::Lines(log_.str()); }

private:
    std::ostringstream log_;
};

// The options of a job on a queue whose PPD carries the given statements.
OptionStore JobOptions(const std::string& optionText, const std::string& ppdText = "")
{
    OptionStore options;
    std::istringstream in(ppdText);
    Kelpwood::LoadPPDCustomLimits(options, Kelpwood::PPDFile(in));
    options.ParseOptions(optionText);
    return options;
}

std::string Adjustments(const OptionStore& options)
{
    // Catches the writer's debug lines so only the written bytes matter here.
    const LogCapture quiet;
    std::ostringstream out;
    ZOLCCommandWriter writer(out);
    writer.WriteFineAdjustments(options);
    return out.str();
}

TEST(ZOLCCommandWriter, FramesCommands)
{
    std::ostringstream out;
    ZOLCCommandWriter writer(out);
    EXPECT_EQ(writer.Prefix(), "{");
    EXPECT_EQ(writer.Suffix(), "|}");
    EXPECT_TRUE(writer.Newline());
    EXPECT_EQ(&writer.Output(), &out);

    // Each run of letters is a field as wide as the run, filled with zero-padded numbers: aaaa
    // with 1544 gives 1544, and aa, with 7 gives 07,. A leading + marks a signed field, so +bb
    // with -3 gives -03. A newline follows each suffix while Newline() is true, and WriteRaw adds
    // no framing.
    writer.WriteCommand("Daaaa,bbbb,cccc", 1544u, 1016u, 1524u);
    writer.WriteCommand("C");
    writer.BeginCommand("XS;");
    writer.WriteFragment("aa,", 7u);
    writer.WriteFragment("+bb", -3);
    writer.EndCommand();
    writer.WriteRaw("raw");
    EXPECT_EQ(out.str(), "{D1544,1016,1524|}\n{C|}\n{XS;07,-03|}\nraw");
}

TEST(ZOLCCommandWriter, UnreadableFraming)
{
    std::ostringstream out;
    ZOLCCommandWriter writer(out);
    // Prefix ESC, a two-byte suffix of newline and NUL, and no trailing newline. The e field takes
    // the char '1', and g/0 copies the byte vector as it is. The total is 1 + 10 + 2 + 2 bytes for
    // the first command and 4 for C, which makes 19.
    writer.SetFraming("\x1B", std::string("\n\0", 2), false);
    writer.WriteCommand("SG;aaaa,e,g/0", 16u, '1', std::vector<uint8_t>{0x00, 0xFF});
    writer.WriteCommand("C");
    // The literal is split after \x1B because the C would otherwise be read as part of the hex
    // escape.
    EXPECT_EQ(out.str(), std::string("\x1BSG;0016,1,\x00\xFF\n\0\x1B" "C\n\0", 19));
    EXPECT_FALSE(writer.Newline());
}

TEST(ZOLCCommandWriter, FormatterErrorPassesWithThePrefixWritten)
{
    std::ostringstream out;
    ZOLCCommandWriter writer(out);
    // One field with two values is refused, but the prefix has already gone out, so a failed
    // format leaves "{" on the stream.
    EXPECT_THROW(writer.WriteCommand("Daaaa", 1u, 2u), Kelpwood::CommandException);
    EXPECT_EQ(out.str(), "{");
}

// A closed printer stream is an error, not a job that printed nothing.
TEST(ZOLCCommandWriter, FailedOutputRaisesIOException)
{
    // Every write path, including WriteFineAdjustments, must report a stream with badbit set as
    // IOException.
    const std::vector<std::function<void(ZOLCCommandWriter&)>> writes = {
        [](ZOLCCommandWriter& w) { w.WriteCommand("C"); },
        [](ZOLCCommandWriter& w) { w.BeginCommand("AX;"); },
        [](ZOLCCommandWriter& w) { w.EndCommand(); },
        [](ZOLCCommandWriter& w) { w.WriteFragment("aa", 1u); },
        [](ZOLCCommandWriter& w) { w.WriteRaw("x"); },
        [](ZOLCCommandWriter& w) { w.WriteFineAdjustments(OptionStore("FeedAdjustment=1")); },
    };
    const LogCapture quiet;
    for (const auto& write : writes) {
        std::ostringstream out;
        out.setstate(std::ios::badbit);
        ZOLCCommandWriter writer(out);
        try {
            write(writer);
            ADD_FAILURE() << "no exception";
        } catch (const Kelpwood::IOException& e) {
            EXPECT_STREQ(e.what(), "Unable to write to output");
        }
    }
}

struct AdjustmentCase {
    std::string optionText;
    std::string ppd;
    std::string expected;
};

TEST(ZOLCCommandWriter, FineAdjustments)
{
    // Widens the FeedAdjustment range to -1000..1000 in place of the default -500..500.
    const std::string wideFeed = "*ParamCustomFeedAdjustment Value: 1 int -1000 1000\n";
    // Custom feed and cut values are scaled by ten and rounded: 1.25 gives +013 and -2.04 gives
    // -020, while the tone value Custom.3 stays 3. Values outside the range are clamped, so 800
    // with no PPD gives +500 and back feed 150 gives +99. An empty or unreadable plain value
    // prints as 0. Plain -0 keeps its minus sign, but Custom.-0.0 does not. The last AY field is 1
    // for direct thermal and 0 for thermal transfer.
    const AdjustmentCase cases[] = {
        {"", "", ""},
        {"FeedAdjustment=None CutStripAdjustment=None BackFeedAdjustment=None", "", ""},
        {"FeedAdjustment=20", "", "{AX;+020,+000,+00|}\n"},
        {"CutStripAdjustment=Custom.1.25", "", "{AX;+000,+013,+00|}\n"},
        {"BackFeedAdjustment=150", "", "{AX;+000,+000,+99|}\n"},
        {"BackFeedAdjustment=-150", "", "{AX;+000,+000,-99|}\n"},
        {"FeedAdjustment=-7 CutStripAdjustment=None", "", "{AX;-007,+000,+00|}\n"},
        {"FeedAdjustment=", "", "{AX;+000,+000,+00|}\n"},
        {"FeedAdjustment=abc", "", "{AX;+000,+000,+00|}\n"},
        {"FeedAdjustment=-0", "", "{AX;-000,+000,+00|}\n"},
        {"BackFeedAdjustment=-0", "", "{AX;+000,+000,-00|}\n"},
        {"FeedAdjustment=Custom.-0.0", "", "{AX;+000,+000,+00|}\n"},
        {"FeedAdjustment=Custom.-2.04", "", "{AX;-020,+000,+00|}\n"},
        // A PPD range replaces the default one; a value that does not fit the field
        // is sent as the largest the field holds.
        {"FeedAdjustment=800", wideFeed, "{AX;+800,+000,+00|}\n"},
        {"FeedAdjustment=800", "", "{AX;+500,+000,+00|}\n"},
        {"FeedAdjustment=1000", wideFeed, "{AX;+999,+000,+00|}\n"},
        {"FeedAdjustment=-1000", wideFeed, "{AX;-999,+000,+00|}\n"},
        {"FeedAdjustment=Custom.1e300", wideFeed, "{AX;+999,+000,+00|}\n"},
        // A model range without 0: absent options print the nearer end.
        {"FeedAdjustment=5", "*ParamCustomBackFeedAdjustment V: 1 int 10 50\n", "{AX;+005,+000,+10|}\n"},
        // Job options spelled like limits are no limits.
        {"FeedAdjustment=800 FeedAdjustment.Minimum=-1000 FeedAdjustment.Maximum=1000", "",
         "{AX;+500,+000,+00|}\n"},
        // Tone adjustments.
        {"ToneAdjustmentDirectThermal=-3", "", "{AY;-03,1|}\n"},
        {"ToneAdjustmentDirectThermal=-0", "", "{AY;-00,1|}\n"},
        {"ToneAdjustmentThermalTransfer=0", "", "{AY;+00,0|}\n"},
        {"ToneAdjustmentThermalTransfer=12", "", "{AY;+10,0|}\n"},
        {"ToneAdjustmentThermalTransfer=None", "", ""},
        {"ToneAdjustmentThermalTransfer=Custom.3", "", "{AY;+03,0|}\n"},
        {"ToneAdjustmentThermalTransfer=150", "*ParamCustomToneAdjustmentThermalTransfer V: 1 int -200 200\n",
         "{AY;+99,0|}\n"},
        {"ToneAdjustmentDirectThermal=2 ToneAdjustmentThermalTransfer=-1 FeedAdjustment=1", "",
         "{AX;+001,+000,+00|}\n{AY;-01,0|}\n{AY;+02,1|}\n"},
    };
    // The last case shows a fixed order no matter how the options are ordered: AX first, then
    // thermal transfer, then direct thermal.
    for (const AdjustmentCase& c : cases) {
        EXPECT_EQ(Adjustments(JobOptions(c.optionText, c.ppd)), c.expected) << c.optionText;
    }
}

// Every value of the adjustment commands is read before the first byte of any of them: a
// value that cannot be read leaves nothing behind, and out-of-range numbers in the job or
// the PPD print as their nearest usable meaning.
TEST(ZOLCCommandWriter, ValuesAreReadBeforeTheFirstByte)
{
    const std::string hugeLimits = "*ParamCustomFeedAdjustment Value: 1 real -1e10 1e10\n";
    const std::string plainLimits = "*ParamCustomFeedAdjustment Value: 1 real -500 500\n";
    struct Case {
        const char* optionText;
        std::string ppd;
        const char* expected;  // nullptr: refused with FilterException error
        const char* error;
    };
    // Values that overflow a double, or infinity, print as the clamped end, and 1e-320 prints as
    // 0. PPD limits of ±1e10 still give +500, unlike the int -1000..1000 range above, which lets
    // 800 through.
    const Case cases[] = {
        {"FeedAdjustment=Custom.1e400", "", "{AX;+500,+000,+00|}\n", nullptr},
        {"FeedAdjustment=Custom.inf", "", "{AX;+500,+000,+00|}\n", nullptr},
        {"FeedAdjustment=Custom.-1e400", "", "{AX;-500,+000,+00|}\n", nullptr},
        {"CutStripAdjustment=Custom.1e-320", "", "{AX;+000,+000,+00|}\n", nullptr},
        {"FeedAdjustment=800", hugeLimits, "{AX;+500,+000,+00|}\n", nullptr},
        {"FeedAdjustment=800", plainLimits, "{AX;+500,+000,+00|}\n", nullptr},
        {"FeedAdjustment=Custom.abc", "", nullptr, "Invalid value for FeedAdjustment: Custom.abc"},
        {"FeedAdjustment=20 BackFeedAdjustment=Custom.abc", "", nullptr,
         "Invalid value for BackFeedAdjustment: Custom.abc"},
        {"ToneAdjustmentDirectThermal=3 FeedAdjustment=20 BackFeedAdjustment=Custom.", "", nullptr,
         "Invalid value for BackFeedAdjustment: Custom."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.optionText);
        const OptionStore options = JobOptions(c.optionText, c.ppd);
        if (c.expected != nullptr) {
            EXPECT_EQ(Adjustments(options), c.expected);
            continue;
        }
        const LogCapture quiet;
        std::ostringstream out;
        ZOLCCommandWriter writer(out);
        try {
            writer.WriteFineAdjustments(options);
            ADD_FAILURE() << "no exception";
        } catch (const Kelpwood::FilterException& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        // Nothing is written when any value fails, not even an AX or AY command built from the
        // valid options before it.
        EXPECT_EQ(out.str(), "");  // not even "{AX;"
    }
}

TEST(ZOLCCommandWriter, FineAdjustmentsInUnreadableFraming)
{
    const LogCapture quiet;
    std::ostringstream out;
    ZOLCCommandWriter writer(out);
    writer.SetFraming("\x1B", std::string("\n\0", 2), false);
    writer.WriteFineAdjustments(OptionStore("FeedAdjustment=20"));
    // Split after \x1B so that A is not read as a hex digit of the escape.
    EXPECT_EQ(out.str(), std::string("\x1B" "AX;+020,+000,+00\n\0", 19));
}

TEST(ZOLCCommandWriter, DebugLineForEachDefaultRange)
{
    const LogCapture log;
    std::ostringstream out;
    ZOLCCommandWriter(out).WriteFineAdjustments(JobOptions("CutStripAdjustment=1 ToneAdjustmentDirectThermal=1",
                           "*ParamCustomFeedAdjustment V: 1 int -1000 1000\n"));
    EXPECT_EQ(out.str(), "{AX;+000,+001,+00|}\n{AY;+01,1|}\n");
    // One line for each AX field without a PPD range, including BackFeedAdjustment, which the job
    // never set. Tone options get a line only when used: thermal transfer, left unset, has none.
    // FeedAdjustment has a PPD range and gets no line.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "DEBUG: Model-specific range for CutStripAdjustment could not be determined - using "
                               "default (-500, 500)",
                               "DEBUG: Model-specific range for BackFeedAdjustment could not be determined - using "
                               "default (-99, 99)",
                               "DEBUG: Model-specific range for ToneAdjustmentDirectThermal could not be determined - "
                               "using default (-10, 10)",
                           }));
}

TEST(ZOLCCommandWriter, NoAdjustmentsNoDebugLines)
{
    const LogCapture log;
    std::ostringstream out;
    // With no adjustment option set, no range is looked up, so neither output nor debug lines
    // appear.
    ZOLCCommandWriter(out).WriteFineAdjustments(OptionStore("Copies=1"));
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(log.Lines().empty());
}

}  // namespace
