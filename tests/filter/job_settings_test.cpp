/*
 * Tests job settings read from PPD statements and how their insertions are rendered into printer
 * text. Each test parses PPD text with ParsePPD and loads it with LoadJobSettings, or builds
 * Insertion values directly. Rendering replaces codes from a CodeTable, and for file insertions it
 * reads the named file line by line. The checks cover escapes, status numbers, date and time
 * patterns, printer languages, refused file paths and the log lines each refusal writes.
 * LogCapture and UtcZone change process-wide state only while they live, so a test that uses them
 * must keep them in scope around the calls it checks.
 */
#include "filter/job_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "common/escape.h"
#include "common/logger.h"
#include "filter/ppd_file.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace Kelpwood {
namespace {

// Wraps the text in a stream so each test can give a whole PPD as one string literal.
PPDFile ParsePPD(const std::string& text)
{
    std::istringstream in(text);
    return PPDFile(in);
}

// Captures the log lines written while it lives.
class LogCapture {
public:
    // Points the shared Logger at this object's buffer. The destructor always sets std::cerr back,
    // not whatever stream was set before, so captures should not be nested.
    LogCapture() { Logger::SetStream(&lines_); }
    ~LogCapture() { Logger::SetStream(&std::cerr); }
    std::string Text() const { return lines_.str(); }

private:
    // Holds every log line written during the capture; Text returns all of it, with newlines
    // included.
    std::ostringstream lines_;
};

// Codes for a sample job. The "%%" entry maps to a single "%", which is how a literal percent sign
// survives substitution.
CodeTable JobCodes()
{
    return {{"%%", "%"}, {"%h", "printhost"}, {"%i", "42"}, {"%u", "ann"}, {"%j", "Title"}, {"%p", "3"}};
}

// A PPD with no ZAV keywords leaves all tables empty, uses the ISO date and 24-hour time patterns,
// and selects ZOLC as the printer language.
TEST(JobSettingsTest, DefaultsWithoutPPDKeywords)
{
    const JobSettings settings = LoadJobSettings(ParsePPD("*PPD-Adobe: \"4.3\"\n"));
    EXPECT_TRUE(settings.insertions.empty());
    EXPECT_TRUE(settings.statusTexts.empty());
    EXPECT_TRUE(settings.nonErrorStatuses.empty());
    EXPECT_EQ(settings.datePattern, "%Y-%m-%d");
    EXPECT_EQ(settings.timePattern, "%H:%M:%S");
    EXPECT_EQ(settings.printerLanguage, kZOLCLanguage);
    EXPECT_EQ(settings.GetInsertion("Pre", "Job").Type(), InsertionType::None);
}

// The option keyword picks the kind: "String" gives Text, "File" gives File, and a statement with
// no option keyword gives None. Escapes are decoded when the settings load, so "\n" becomes a
// newline and "\e" becomes ESC. A File path keeps its "%i" so it can be substituted at render
// time.
TEST(JobSettingsTest, InsertionKinds)
{
    const JobSettings settings = LoadJobSettings(ParsePPD(
        "*ZAVPreJobInsertion String: \"START\\n\"\n"
        "*ZAVPostJobInsertion File: \"/var/lib/zav/%i.txt\"\n"
        "*ZAVPreLabelInsertion: \"no option keyword\"\n"
        "*ZAVPostLabelInsertion Text: \"A\\x41\\e\"\n"));
    const Insertion& pre = settings.GetInsertion("Pre", "Job");
    EXPECT_EQ(pre.Type(), InsertionType::Text);
    EXPECT_EQ(pre.Value(), "START\n");
    const Insertion& post = settings.GetInsertion("Post", "Job");
    EXPECT_EQ(post.Type(), InsertionType::File);
    EXPECT_EQ(post.Value(), "/var/lib/zav/%i.txt");
    EXPECT_EQ(settings.GetInsertion("Pre", "Label").Type(), InsertionType::None);
    EXPECT_EQ(settings.GetInsertion("Post", "Label").Value(), "AA\x1b");
}

// The same insertion statement given twice keeps only the value of the last one in the file.
TEST(JobSettingsTest, LaterInsertionStatementWins)
{
    const JobSettings settings = LoadJobSettings(ParsePPD(
        "*ZAVPreJobInsertion String: \"first\"\n"
        "*ZAVPreJobInsertion String: \"second\"\n"));
    EXPECT_EQ(settings.GetInsertion("Pre", "Job").Value(), "second");
}

// An unrecognised backslash escape makes LoadJobSettings throw, and the exception text is just the
// two-character escape.
TEST(JobSettingsTest, UnknownEscapeInInsertionFails)
{
    const PPDFile ppd = ParsePPD("*ZAVPreJobInsertion String: \"a\\Qb\"\n");
    try {
        LoadJobSettings(ppd);
        FAIL() << "no exception";
    } catch (const UnknownEscapeException& e) {
        EXPECT_STREQ(e.what(), "\\Q");
    }
}

// "5" and "05" name the same status, so the later "newer" replaces "older". "7a" is read by its
// leading digits, while "a8", a number too large for 32 bits and a statement with no number are
// dropped.
TEST(JobSettingsTest, StatusTexts)
{
    const JobSettings settings = LoadJobSettings(ParsePPD(
        "*ZAVStatusText 5: \"older\"\n"
        "*ZAVStatusText 05: \"newer\"\n"
        "*ZAVStatusText 7a: \"seven\"\n"
        "*ZAVStatusText a8: \"skipped\"\n"
        "*ZAVStatusText -3: \"negative\"\n"
        "*ZAVStatusText 99999999999: \"too large\"\n"
        "*ZAVStatusText: \"no number\"\n"));
    // Negative status numbers are kept as they are.
    const std::unordered_map<int32_t, std::string> expected{{5, "newer"}, {7, "seven"}, {-3, "negative"}};
    EXPECT_EQ(settings.statusTexts, expected);
}

// A later ZAVStatusNonError replaces the whole set, so "9" is lost. Reading stops at the first
// word that is not a number, so the "3" after "x" is never added.
TEST(JobSettingsTest, NonErrorStatusesStopAtFirstNonNumber)
{
    const JobSettings settings = LoadJobSettings(ParsePPD(
        "*ZAVStatusNonError: \"9\"\n"
        "*ZAVStatusNonError: \"1 2 x 3\"\n"));
    const std::unordered_set<int32_t> expected{1, 2};
    EXPECT_EQ(settings.nonErrorStatuses, expected);
}

TEST(JobSettingsTest, PatternsAndLanguage)
{
    const JobSettings settings = LoadJobSettings(ParsePPD(
        "*ZAVInsertionDateFormat: \"%d.%m.%Y\"\n"
        "*ZAVInsertionTimeFormat\n"
        "*ZAVBarcodePrinterLanguage: ZPL\n"));
    EXPECT_EQ(settings.datePattern, "%d.%m.%Y");
    // A keyword with no value leaves the default time pattern in place.
    EXPECT_EQ(settings.timePattern, "%H:%M:%S");
    EXPECT_EQ(settings.printerLanguage, kZPLLanguage);

    // Language names are matched case-sensitively, so "zpl" gives the unknown language and not
    // ZPL.
    EXPECT_EQ(LoadJobSettings(ParsePPD("*ZAVBarcodePrinterLanguage: zpl\n")).printerLanguage, kUnknownLanguage);
}

TEST(JobSettingsTest, ParsePrinterLanguage)
{
    // Names must match exactly, with no trimming and no case folding; anything else maps to 0.
    const std::pair<const char*, int32_t> cases[] = {
        {"ZOLC", 1}, {"ZPL", 2}, {"RXHK9M", 3}, {"zolc", 0}, {"ZPL ", 0}, {"", 0}, {"PCL", 0}};
    for (const auto& [name, number] : cases)
        EXPECT_EQ(ParsePrinterLanguage(name), number) << name;
}

TEST(JobSettingsTest, SubstituteCodesExample)
{
    LogCapture log;
    // Known codes are replaced and "%%" becomes "%". The unknown "%q" is left in the text and
    // logged once.
    EXPECT_EQ(SubstituteCodes("Job %i by %u on %h, page %p, %q, 100%%", JobCodes()),
              "Job 42 by ann on printhost, page 3, %q, 100%");
    EXPECT_EQ(log.Text(), "Info: Unknown value: %q\n");
}

TEST(JobSettingsTest, SubstituteCodesCorners)
{
    CodeTable codes = JobCodes();
    // The value of "%j" looks like a code, but it must not be expanded, because replacements are
    // never scanned again.
    codes["%j"] = "%u";
    LogCapture log;
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"%", "%"},
        {"50%", "50%"},
        {"%j", "%u"},        // replacement texts are not scanned again
        {"%%i", "%i"},       // the second "%" of "%%" starts no code
        {"%%%i", "%42"},
        {"%-", "%-"},        // not a code character
        {"a%ib%uc", "a42bannc"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(SubstituteCodes(text, codes), expected) << text;
    EXPECT_EQ(log.Text(), "");
}

TEST(JobSettingsTest, SubstituteLines)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"one", "one\n"},
        {"one\n", "one\n"},
        {"%i\r\n%u", "42\r\nann\n"},
        {"\n\n", "\n\n"},
    };
    for (const auto& [text, expected] : cases) {
        std::istringstream in(text);
        EXPECT_EQ(SubstituteLines(in, JobCodes()), expected);
    }
}

TEST(JobSettingsTest, RenderTextAndNone)
{
    // Text insertions go through code substitution, and None renders as nothing.
    EXPECT_EQ(RenderInsertion(Insertion(InsertionType::Text, "page %p\n"), JobCodes()), "page 3\n");
    EXPECT_EQ(RenderInsertion(Insertion(), JobCodes()), "");
    // With an empty code table, even a Text insertion renders as an empty string.
    EXPECT_EQ(RenderInsertion(Insertion(InsertionType::Text, "text"), CodeTable{}), "");
}

TEST(JobSettingsTest, RenderFileInsertion)
{
    ZavTest::TempDir dir;
    dir.Write("job-42.txt", "first %u\nlast %i");
    dir.Write("empty.txt", "");
    const CodeTable codes = JobCodes();
    // The file path has its codes replaced first ("job-%i.txt" becomes "job-42.txt"). The file's
    // lines are then substituted, and the last one gets a trailing newline.
    EXPECT_EQ(RenderInsertion(Insertion(InsertionType::File, (dir / "job-%i.txt").string()), codes),
              "first ann\nlast 42\n");
    EXPECT_EQ(RenderInsertion(Insertion(InsertionType::File, (dir / "empty.txt").string()), codes), "");

    LogCapture log;
    const std::string missing = (dir / "missing\nPAGE: 9 1").string();
    // A file that cannot be read renders empty and logs its path through LogSafe.
    EXPECT_EQ(RenderInsertion(Insertion(InsertionType::File, missing), codes), "");
    // The path's line break is escaped, so no forged accounting line reaches CUPS.
    EXPECT_EQ(log.Text(), "Info: Unable to read file: " + LogSafe(missing) + "\n");
}

// A job's title or user name cannot steer a file insertion into another folder, and
// only regular files of bounded size are read.
TEST(JobSettingsTest, RefusedFileInsertions)
{
    ZavTest::TempDir dir;
    dir.Write("secret", "not for the printer\n");
    std::filesystem::create_directory(dir / "sub");
    dir.Write("sub/ok.txt", "ok\n");
    // A FIFO is used because it is not a regular file, so it must be refused.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    {
        std::ofstream big(dir / "big.txt");
        big << "x";
    }
    // resize_file pads with zero bytes, making big.txt one byte over the cap.
    std::filesystem::resize_file(dir / "big.txt", kMaxInsertionFileSize + 1);
    {
        std::ofstream capped(dir / "capped.txt");
        capped << "y";
    }
    // capped.txt is exactly at the cap, which is still allowed.
    std::filesystem::resize_file(dir / "capped.txt", kMaxInsertionFileSize);

    LogCapture log;
    // "%j" holds the job title and sits where a file name goes, so each title is checked before it
    // can become part of the path.
    const std::string pattern = (dir / "sub" / "%j").string();
    const std::pair<std::string, std::string> titles[] = {
        {"../secret", ""}, {"..", ""}, {".", ""}, {"a/b", ""}, {"ok.txt", "ok\n"}, {"..ok", ""}};
    for (const auto& [title, expected] : titles) {
        CodeTable codes = JobCodes();
        codes["%j"] = title;
        EXPECT_EQ(RenderInsertion(Insertion(InsertionType::File, pattern), codes), expected) << title;
    }
    // Every refusal is logged: four unsafe titles, and "..ok", a missing file.
    EXPECT_EQ(ZavTest::Lines(log.Text()).size(), 5u);
    // A slash written in the PPD's own path is the administrator's choice, not refused.
    EXPECT_EQ(RenderInsertion(Insertion(InsertionType::File, (dir / "sub/ok.txt").string()), JobCodes()), "ok\n");

    for (const char* name : {"sub", "fifo", "big.txt"})
        EXPECT_EQ(RenderInsertion(Insertion(InsertionType::File, (dir / name).string()), JobCodes()), "") << name;
    // Three more refusals, for a directory, a FIFO and an oversized file, bring the log to eight
    // lines.
    EXPECT_EQ(ZavTest::Lines(log.Text()).size(), 8u);
    // The capped file is read in full; it has no final newline, so rendering adds one and the size
    // is the cap plus one.
    EXPECT_EQ(RenderInsertion(Insertion(InsertionType::File, (dir / "capped.txt").string()), JobCodes()).size(),
              kMaxInsertionFileSize + 1);
}

// The local time zone is UTC while it lives, so a fixed clock gives known "%d" and "%t".
class UtcZone {
public:
    // Saves any existing TZ so the destructor can put it back. tzset makes the C library read the
    // new zone at once.
    UtcZone()
    {
        const char* zone = std::getenv("TZ");
        if (zone != nullptr)
            saved_ = zone;
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }
    // Restores the saved TZ, or removes TZ if there was none, then calls tzset so later local-time
    // calls use it.
    ~UtcZone()
    {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // Copying is deleted so that only one object restores TZ.
    UtcZone(const UtcZone&) = delete;
    UtcZone& operator=(const UtcZone&) = delete;

private:
    std::optional<std::string> saved_;
};

constexpr std::time_t kFirstOfMarch2024 = 1709302500;  // 2024-03-01 14:15:00 UTC

// Builds a broken-down time by hand. tm_year counts from 1900 and tm_mon from 0.
std::tm Date(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_wday = 5;  // 1 March 2024 was a Friday
    // Day of the year counts from 0; with 31 days in January and 29 in February 2024, 1 March is
    // day 60.
    t.tm_yday = 60;
    return t;
}

TEST(JobSettingsTest, FormatTime)
{
    // FormatTime uses strftime-style patterns on the given tm; an empty pattern gives an empty
    // result.
    const std::tm t = Date(2024, 3, 1, 14, 15, 0);
    const std::pair<const char*, const char*> cases[] = {
        {"%d.%m.%Y", "01.03.2024"},
        {"%Y-%m-%d", "2024-03-01"},
        {"%H:%M:%S", "14:15:00"},
        {"%A %B", "Friday March"},
        {"%%", "%"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& [pattern, expected] : cases)
        EXPECT_EQ(FormatTime(t, pattern), expected) << pattern;
}

// The clock is fixed and the zone is UTC, so "%d" and "%t" are known exactly.
TEST(JobSettingsTest, UpdateTimeCodesWithFixedClock)
{
    const UtcZone utc;
    CodeTable codes = JobCodes();
    JobSettings settings;
    // With a default-constructed JobSettings, "%d" and "%t" use the default ISO date and HH:MM:SS
    // time patterns.
    UpdateTimeCodes(codes, settings, kFirstOfMarch2024);
    EXPECT_EQ(codes["%d"], "2024-03-01");
    EXPECT_EQ(codes["%t"], "14:15:00");

    settings.datePattern = "%d.%m.%Y";
    settings.timePattern = "%H%M";
    // 59 seconds after 14:15:00 is still 14:15, so "%H%M" gives "1415".
    UpdateTimeCodes(codes, settings, kFirstOfMarch2024 + 59);
    EXPECT_EQ(SubstituteCodes("%d %t", codes), "01.03.2024 1415");
}

// The PPD's own date and time patterns may name folders ("%Y/%m"); the job's text in the
// same path still may not leave the folder.
TEST(JobSettingsTest, DatedInsertionFolders)
{
    const UtcZone utc;
    ZavTest::TempDir dir;
    std::filesystem::create_directories(dir / "2024/03");
    std::filesystem::create_directories(dir / "14/15");
    dir.Write("2024/03/head.txt", "head for %u\n");
    dir.Write("2024/03/ann", "ann's own\n");
    dir.Write("14/15/tail.txt", "tail\n");
    dir.Write("secret", "not for the printer\n");

    // These date and time patterns contain slashes, so "%d" and "%t" become folder paths such as
    // "2024/03" and "14/15".
    const JobSettings settings = LoadJobSettings(ParsePPD(
        "*ZAVInsertionDateFormat: \"%Y/%m\"\n"
        "*ZAVInsertionTimeFormat: \"%H/%M\"\n"
        "*ZAVPreJobInsertion File: \"" + (dir / "%d/head.txt").string() + "\"\n"));
    CodeTable codes = JobCodes();
    UpdateTimeCodes(codes, settings, kFirstOfMarch2024);

    {
        const LogCapture log;
        // Values of "%d" and "%t" may contain "/", and even "%u" is allowed here because "ann" is
        // a single plain name. No line is logged.
        EXPECT_EQ(RenderInsertion(settings.GetInsertion("Pre", "Job"), codes), "head for ann\n");
        EXPECT_EQ(RenderInsertion(Insertion(InsertionType::File, (dir / "%t/tail.txt").string()), codes), "tail\n");
        EXPECT_EQ(RenderInsertion(Insertion(InsertionType::File, (dir / "%d/%u").string()), codes), "ann's own\n");
        EXPECT_EQ(log.Text(), "");
    }

    // Each code that does not come from the PPD's patterns keeps the check.
    const std::pair<std::string, std::string> unsafe[] = {
        {"%u", "../../secret"}, {"%j", ".."}, {"%j", "a/b"}, {"%i", "../x"}, {"%h", "host/name"}, {"%u", "."}};
    for (const auto& [code, text] : unsafe) {
        SCOPED_TRACE(code + " = " + text);
        CodeTable hostile = codes;
        hostile[code] = text;
        const LogCapture refusal;
        EXPECT_EQ(RenderInsertion(Insertion(InsertionType::File, (dir / "%d" / code).string()), hostile), "");
        EXPECT_EQ(refusal.Text(),
                  "Info: Refusing insertion file path: the value of " + code + " cannot be part of a path\n");
    }
}

// Compares with the kernel's host name and skips when /proc does not give one.
TEST(JobSettingsTest, HostNameMatchesKernel)
{
    std::ifstream kernel("/proc/sys/kernel/hostname");
    std::string expected;
    if (!std::getline(kernel, expected))
        GTEST_SKIP() << "no /proc/sys/kernel/hostname";
    EXPECT_EQ(GetHostName(), expected);
}

TEST(JobSettingsTest, MakeCodeTextSafe)
{
    struct Case {
        int32_t language;
        std::string text;
        std::string expected;
    };
    // Each language replaces its own special characters with "_": braces and "|" for ZOLC, and "^"
    // and "~" for ZPL. Control characters such as newline, CR, NUL, DEL, ESC and 0x1f are replaced
    // in every case shown. Bytes of UTF-8 text are kept.
    const Case cases[] = {
        {kZOLCLanguage, "{XS|}", "_XS__"},
        {kZOLCLanguage, "^~", "^~"},
        {kZPLLanguage, "^XA~JR", "_XA_JR"},
        {kZPLLanguage, "{|}", "{|}"},
        {kRXHK9MLanguage, std::string("a\x1b@\x1f" "b", 5), "a_@_b"},
        {kZOLCLanguage, "line\nPAGE: 1 1\r", "line_PAGE: 1 1_"},
        {kZPLLanguage, std::string("nul\0del\x7f", 8), "nul_del_"},
        {kZOLCLanguage, "Grüße", "Grüße"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MakeCodeTextSafe(c.text, c.language), c.expected) << c.text;
}

}  // namespace
}  // namespace Kelpwood
