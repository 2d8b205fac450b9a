/*
 * Tests how PPD defaults and custom-parameter limits are loaded into an OptionStore and then read
 * back as ranges and clamped integers. LoadPPDDefaults stores each usable "*Default<Name>: value"
 * statement as an option, and LoadPPDCustomLimits stores minimum and maximum values under names
 * from CustomLimitName. GetCustomRange reads those names back as a 32-bit range.
 * GetClampedCustomInt and GetClampedInt clamp a job's value into a given range. Each loader
 * returns whether it stored anything. Job options parsed afterwards can override defaults, but
 * limits must stay as the PPD gave them.
 */
#include "filter/ppd_defaults.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <variant>

#include "filter/filter.h"
#include "filter/option_store.h"
#include "filter/ppd_file.h"

namespace {

using Kelpwood::CustomParameter;
using Kelpwood::CustomParameterType;
using Kelpwood::OptionStore;
using Kelpwood::PPDFile;

// Turns text into a PPDFile through a stream, so each test can give a whole PPD as one string.
PPDFile Parse(const std::string& text)
{
    std::istringstream in(text);
    return PPDFile(in);
}

TEST(LoadPPDDefaults, SetsStringDefaults)
{
    OptionStore options;
    // Only unquoted values with no option keyword are stored. Quoted values, invocation options,
    // "^" symbols and keyword-only lines are skipped. The name is whatever follows "Default", so
    // "*Defaults" stores option "s", and "*Default" with an empty name stores nothing.
    const PPDFile ppd = Parse(
        "*DefaultPrintSpeed: 4\n"
        "*DefaultPageSize: w288h432\n"
        "*DefaultQuoted: \"x\"\n"
        "*DefaultInvocation Opt: \"y\"\n"
        "*DefaultSymbol: ^Z\n"
        "*DefaultKeywordOnly\n"
        "*Default: orphan\n"
        "*Defaults: plural\n");
    EXPECT_TRUE(Kelpwood::LoadPPDDefaults(options, ppd));
    EXPECT_EQ(options.GetString("PrintSpeed", ""), "4");
    EXPECT_EQ(options.GetString("PageSize", ""), "w288h432");
    EXPECT_EQ(options.GetString("s", ""), "plural");
    for (const char* absent : {"Quoted", "Invocation", "Symbol", "KeywordOnly", ""}) {
        EXPECT_FALSE(options.Has(absent)) << absent;
    }
}

TEST(LoadPPDDefaults, NothingToLoad)
{
    OptionStore options;
    // Returns false when no statement was stored, either for an empty PPD or one with only
    // unusable statements.
    EXPECT_FALSE(Kelpwood::LoadPPDDefaults(options, Parse("*DefaultQuoted: \"x\"\n*PrintSpeed 4: \"\"\n")));
    EXPECT_FALSE(Kelpwood::LoadPPDDefaults(options, PPDFile()));
}

// The model is walked last-in-file first and each usable statement replaces what an
// earlier one in that walk set, so the first usable statement in the file wins.
TEST(LoadPPDDefaults, FirstStatementInFileWins)
{
    OptionStore options;
    EXPECT_TRUE(Kelpwood::LoadPPDDefaults(
        options, Parse("*DefaultPrintSpeed: \"2\"\n*DefaultPrintSpeed: 3\n*DefaultPrintSpeed: 4\n"
                       "*DefaultPrintSpeed: \"5\"\n")));
    // The quoted "2" is unusable, so the first usable statement is "3", and it wins over "4".
    EXPECT_EQ(options.GetString("PrintSpeed", ""), "3");
}

TEST(LoadPPDDefaults, JobOptionsParsedLaterWin)
{
    OptionStore options;
    Kelpwood::LoadPPDDefaults(options, Parse("*DefaultLabelGap: 20\n*DefaultSensor: 1\n"));
    // Job options parsed after the defaults replace them and may mark them custom, while defaults
    // the job did not name stay in place.
    options.ParseOptions("LabelGap=Custom.2.5");
    EXPECT_EQ(options.GetString("LabelGap", ""), "2.5");
    EXPECT_TRUE(options.IsCustom("LabelGap"));
    EXPECT_EQ(options.GetString("Sensor", ""), "1");
}

TEST(LoadPPDCustomLimits, WholeNumberLimits)
{
    OptionStore options;
    EXPECT_TRUE(Kelpwood::LoadPPDCustomLimits(options, Parse("*ParamCustomLabelGap Gap: 1 int 20 200\n")));
    // Integer limits are kept as integer text, and GetCustomRange returns them as a pair.
    EXPECT_EQ(options.GetString(Kelpwood::CustomLimitName("LabelGap", false), ""), "20");
    EXPECT_EQ(options.GetString(Kelpwood::CustomLimitName("LabelGap", true), ""), "200");
    std::pair<int32_t, int32_t> range{0, 0};
    EXPECT_TRUE(Kelpwood::GetCustomRange(options, "LabelGap", range));
    EXPECT_EQ(range, std::make_pair(20, 200));
}

TEST(LoadPPDCustomLimits, RealLimitsAreNoRange)
{
    OptionStore options;
    EXPECT_TRUE(Kelpwood::LoadPPDCustomLimits(options, Parse("*ParamCustomFeedAdjustment Value: 1 real -5 5\n")));
    // Real limits are stored with six decimal places. GetCustomRange treats non-int types as
    // having no range and leaves its output untouched.
    EXPECT_EQ(options.GetString(Kelpwood::CustomLimitName("FeedAdjustment", false), ""), "-5.000000");
    EXPECT_EQ(options.GetString(Kelpwood::CustomLimitName("FeedAdjustment", true), ""), "5.000000");
    std::pair<int32_t, int32_t> range{7, 8};
    EXPECT_FALSE(Kelpwood::GetCustomRange(options, "FeedAdjustment", range));
    EXPECT_EQ(range, std::make_pair(7, 8));
}

// Limits beyond 32 bits give no range either, whatever the type: the PPD's custom
// parameter must never stop a job.
TEST(LoadPPDCustomLimits, LimitsBeyond32BitsAreNoRange)
{
    struct Case {
        const char* statement;
        bool loaded;
    };
    // Real and points limits beyond 32 bits still load, but give no range; int limits beyond 32
    // bits make the statement fail to load at all.
    const Case cases[] = {
        {"*ParamCustomFeedAdjustment Value: 1 real -1e10 1e10\n", true},
        {"*ParamCustomFeedAdjustment Value: 1 points 0 1e308\n", true},
        {"*ParamCustomFeedAdjustment Value: 1 real -2147483649 0\n", true},
        {"*ParamCustomFeedAdjustment Value: 1 int -3000000000 3000000000\n", false},
        {"*ParamCustomFeedAdjustment Value: 1 int 0 2147483648\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        OptionStore options;
        EXPECT_EQ(Kelpwood::LoadPPDCustomLimits(options, Parse(c.statement)), c.loaded);
        std::pair<int32_t, int32_t> range{7, 8};
        EXPECT_FALSE(Kelpwood::GetCustomRange(options, "FeedAdjustment", range));
        EXPECT_EQ(range, std::make_pair(7, 8));
    }
}

TEST(LoadPPDCustomLimits, UnusableStatementsSetNothing)
{
    OptionStore options;
    // Each statement fails for its own reason: an unknown type, a missing maximum, a quoted value,
    // or an empty option name.
    EXPECT_FALSE(Kelpwood::LoadPPDCustomLimits(options, Parse("*ParamCustomA V: 1 number 0 9\n"
                                                              "*ParamCustomB V: 1 int 0\n"
                                                              "*ParamCustomC V: \"1 int 0 9\"\n"
                                                              "*ParamCustom V: 1 int 0 9\n")));
    std::pair<int32_t, int32_t> range;
    for (const char* option : {"A", "B", "C", ""}) {
        EXPECT_FALSE(Kelpwood::GetCustomRange(options, option, range)) << option;
    }
}

// All parameters of one option share its limits; walked last-in-file first, each usable
// one replaces the limits before it, so the first usable one in the file wins.
TEST(LoadPPDCustomLimits, FirstUsableParameterInFileWins)
{
    OptionStore options;
    // The statements marked Broken have no readable limits. Of the two usable ones, Width comes
    // first in the file, so its 1..10 range is kept.
    EXPECT_TRUE(Kelpwood::LoadPPDCustomLimits(options, Parse("*ParamCustomGap Broken: 0 int x\n"
                                                             "*ParamCustomGap Width: 1 int 1 10\n"
                                                             "*ParamCustomGap Height: 2 int 5 50\n"
                                                             "*ParamCustomGap Broken: 3 int x\n")));
    std::pair<int32_t, int32_t> range;
    ASSERT_TRUE(Kelpwood::GetCustomRange(options, "Gap", range));
    EXPECT_EQ(range, std::make_pair(1, 10));
}

// Limits come from the PPD only: job options spelled like them change nothing.
TEST(LoadPPDCustomLimits, JobOptionsCannotChangeLimits)
{
    OptionStore options;
    Kelpwood::LoadPPDCustomLimits(options, Parse("*ParamCustomFeedAdjustment Value: 1 int -100 100\n"));
    // None of these job option names is a name that CustomLimitName gives, so the range stays as
    // loaded.
    options.ParseOptions("FeedAdjustment.Minimum=-900 FeedAdjustment.Maximum=900 PPD\\ FeedAdjustment.Maximum=900");
    std::pair<int32_t, int32_t> range;
    ASSERT_TRUE(Kelpwood::GetCustomRange(options, "FeedAdjustment", range));
    EXPECT_EQ(range, std::make_pair(-100, 100));

    // Without limits loaded from the PPD, options spelled like limits give no range.
    OptionStore withoutPPD("CutStripAdjustment.Minimum=-900 CutStripAdjustment.Maximum=900");
    EXPECT_FALSE(Kelpwood::GetCustomRange(withoutPPD, "CutStripAdjustment", range));
}

TEST(ParseParamCustomValue, ReadsOrderTypeAndLimits)
{
    struct Case {
        std::string text;
        bool parsed;
        int32_t order;
        CustomParameterType type;
        std::variant<int32_t, double> minimum;
        std::variant<int32_t, double> maximum;
    };
    // Leading whitespace, tabs and trailing words are allowed. Type names are case-sensitive. int,
    // passcode, password and string limits read as int32, and the other types read as double. A
    // failed parse may still leave the fields it read first, so "1 int 1.5 2" fails but keeps
    // order 1 and minimum 1.
    const Case cases[] = {
        {"1 int 20 200", true, 1, CustomParameterType::Int, 20, 200},
        {"  2\tpasscode 4 8 trailing words", true, 2, CustomParameterType::Passcode, 4, 8},
        {"3 password 0 32", true, 3, CustomParameterType::Password, 0, 32},
        {"1 string 0 129", true, 1, CustomParameterType::String, 0, 129},
        {"1 real -5 5.5", true, 1, CustomParameterType::Real, -5.0, 5.5},
        {"1 points 0 1e3", true, 1, CustomParameterType::Points, 0.0, 1000.0},
        {"4 curve 0 1", true, 4, CustomParameterType::Curve, 0.0, 1.0},
        {"5 invcurve 0 1", true, 5, CustomParameterType::InvCurve, 0.0, 1.0},
        {"1 int 0", false, 1, CustomParameterType::Int, 0, 0},
        {"1 int 1.5 2", false, 1, CustomParameterType::Int, 1, 0},
        {"1 int 0 2147483648", false, 1, CustomParameterType::Int, 0, 0},
    };
    for (const Case& c : cases) {
        CustomParameter parameter;
        EXPECT_EQ(Kelpwood::ParseParamCustomValue(c.text, parameter), c.parsed) << c.text;
        EXPECT_EQ(parameter.order, c.order) << c.text;
        EXPECT_EQ(parameter.type, c.type) << c.text;
        EXPECT_EQ(parameter.minimum, c.minimum) << c.text;
        // The maximum is checked only when parsing succeeds, since a failed parse gives no
        // reliable maximum.
        if (c.parsed) {
            EXPECT_EQ(parameter.maximum, c.maximum) << c.text;
        }
    }
    for (const char* text : {"", "x int 1 2", "1", "1 Int 1 2", "1 number 0 9", "1 real", "1 real a b"}) {
        CustomParameter parameter;
        EXPECT_FALSE(Kelpwood::ParseParamCustomValue(text, parameter)) << text;
    }
}

TEST(GetClampedCustomInt, LabelGapExamples)
{
    // Custom values are scaled by 10 and rounded half away from zero, so "Custom.2.5" gives 25 and
    // "Custom.-0.25" gives -2.5, which becomes -3. Plain values are not scaled. Anything with
    // trailing text, or an absent option, gives the fallback 0 clamped into range. For the bound
    // cases, 214748364.7 × 10 = 2147483647 fits exactly, and 214748364.8 × 10 = 2147483648 is
    // clamped down to 2147483647.
    const struct {
        const char* optionText;  // nullptr: option absent
        int32_t minimum;
        int32_t maximum;
        int32_t expected;
    } cases[] = {
        {nullptr, 20, 200, 20},
        {"LabelGap=25", 20, 200, 25},
        {"LabelGap=Custom.2.5", 20, 200, 25},
        {"LabelGap=Custom.0.25", 20, 200, 20},
        {"LabelGap=500", 20, 200, 200},
        {"LabelGap=Custom.-1", 20, 200, 20},
        {"LabelGap=Custom.-0.25", -10, 10, -3},
        {"LabelGap=Custom.0.25", -10, 10, 3},
        {"LabelGap=Custom.-0.0", -10, 10, 0},
        {"LabelGap=Custom.2.5mm", 20, 200, 20},
        {"LabelGap=25mm", 20, 200, 20},
        // Floating point is clamped before it becomes an integer.
        {"LabelGap=Custom.nan", 20, 200, 20},
        {"LabelGap=Custom.nan", -10, 10, 0},
        {"LabelGap=Custom.inf", 20, 200, 200},
        {"LabelGap=Custom.-inf", 20, 200, 20},
        {"LabelGap=Custom.1e300", -2147483647 - 1, 2147483647, 2147483647},
        {"LabelGap=Custom.-1e300", -2147483647 - 1, 2147483647, -2147483647 - 1},
        {"LabelGap=Custom.214748364.7", -2147483647 - 1, 2147483647, 2147483647},
        {"LabelGap=Custom.214748364.8", -2147483647 - 1, 2147483647, 2147483647},
        // Beyond the double's range: as its infinity, or 0 before clamping.
        {"LabelGap=Custom.1e400", 20, 200, 200},
        {"LabelGap=Custom.-1e400", 20, 200, 20},
        {"LabelGap=Custom.1e-320", 20, 200, 20},
        {"LabelGap=Custom.1e-320", -10, 10, 0},
        {"LabelGap=Custom.-1e-400", -10, 10, 0},
    };
    for (const auto& c : cases) {
        const OptionStore options(c.optionText != nullptr ? c.optionText : "");
        EXPECT_EQ(Kelpwood::GetClampedCustomInt(options, "LabelGap", c.minimum, c.maximum, 0), c.expected)
            << (c.optionText != nullptr ? c.optionText : "absent") << " in " << c.minimum << ".." << c.maximum;
    }
}

// A Custom value a double cannot hold gives exactly what its infinity or zero gives.
TEST(GetClampedCustomInt, OutOfRangeCustomValuesActAsInfinityOrZero)
{
    // Each out-of-range text is compared with its infinity or signed zero over several ranges,
    // including the full int32 range and a one-value range.
    const std::pair<const char*, const char*> equivalents[] = {
        {"1e400", "inf"}, {"-1e400", "-inf"}, {"1e-320", "0"}, {"-1e-320", "-0"}, {"0x1p99999", "inf"},
    };
    const std::pair<int32_t, int32_t> ranges[] = {{20, 200}, {-10, 10}, {-2147483647 - 1, 2147483647}, {5, 5}};
    for (const auto& [text, equivalent] : equivalents) {
        for (const auto& [minimum, maximum] : ranges) {
            SCOPED_TRACE(testing::Message() << text << " in " << minimum << ".." << maximum);
            const OptionStore options(std::string("LabelGap=Custom.") + text);
            const OptionStore reference(std::string("LabelGap=Custom.") + equivalent);
            // The fallback 7 would show up if an out-of-range text fell back instead of acting as
            // its limit value.
            EXPECT_EQ(Kelpwood::GetClampedCustomInt(options, "LabelGap", minimum, maximum, 7),
                      Kelpwood::GetClampedCustomInt(reference, "LabelGap", minimum, maximum, 7));
        }
    }
}

// A Custom text that holds no number is refused with the option and its text as the job
// wrote them, never with the conversion's bare word.
TEST(GetClampedCustomInt, CustomTextWithoutNumberNamesOptionAndValue)
{
    // Each text holds no number at its start, so a FilterException naming the option and its
    // "Custom." text is thrown instead of the fallback.
    const std::pair<const char*, const char*> cases[] = {
        {"LabelGap=Custom.abc", "Invalid value for LabelGap: Custom.abc"},
        {"LabelGap=Custom.", "Invalid value for LabelGap: Custom."},
        {"LabelGap=Custom.--1", "Invalid value for LabelGap: Custom.--1"},
        {"LabelGap=Custom.x2.5", "Invalid value for LabelGap: Custom.x2.5"},
    };
    for (const auto& [text, message] : cases) {
        const OptionStore options(text);
        try {
            Kelpwood::GetClampedCustomInt(options, "LabelGap", 20, 200, 0);
            ADD_FAILURE() << "no exception for " << text;
        } catch (const Kelpwood::FilterException& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

// The loader only stores numbers as limits; one that is not is named like a job's option.
TEST(GetCustomRange, LimitWithoutNumberNamesIt)
{
    // Limits are set by hand so one is not a number; the error names the limit option and its
    // text.
    OptionStore options;
    options.Set(Kelpwood::CustomLimitName("Gap", false), "-5");
    options.Set(Kelpwood::CustomLimitName("Gap", true), "many");
    std::pair<int32_t, int32_t> range{7, 8};
    try {
        Kelpwood::GetCustomRange(options, "Gap", range);
        ADD_FAILURE() << "no exception";
    } catch (const Kelpwood::FilterException& e) {
        EXPECT_EQ(e.what(), "Invalid value for " + Kelpwood::CustomLimitName("Gap", true) + ": many");
    }
    // When GetCustomRange throws, it leaves the caller's range unchanged.
    EXPECT_EQ(range, std::make_pair(7, 8));
}

TEST(GetClampedInt, ClampsAndFallsBack)
{
    // Values outside the range are clamped to the nearer bound, and an unreadable or absent value
    // gives the fallback, which is clamped as well: 20 becomes 10 and -20 becomes -10.
    EXPECT_EQ(Kelpwood::GetClampedInt(OptionStore("Tone=-11"), "Tone", -10, 10, 0), -10);
    EXPECT_EQ(Kelpwood::GetClampedInt(OptionStore("Tone=11"), "Tone", -10, 10, 0), 10);
    EXPECT_EQ(Kelpwood::GetClampedInt(OptionStore("Tone=7"), "Tone", -10, 10, 0), 7);
    EXPECT_EQ(Kelpwood::GetClampedInt(OptionStore("Tone=abc"), "Tone", -10, 10, 0), 0);
    EXPECT_EQ(Kelpwood::GetClampedInt(OptionStore("Tone=abc"), "Tone", -10, 10, 20), 10);
    EXPECT_EQ(Kelpwood::GetClampedInt(OptionStore(), "Tone", -10, 10, -20), -10);
    // A Custom value is read as a plain one here.
    EXPECT_EQ(Kelpwood::GetClampedInt(OptionStore("Tone=Custom.4"), "Tone", -10, 10, 0), 4);
}

}  // namespace
