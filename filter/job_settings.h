// Job settings: what the queue's PPD says beyond its options, and the %-codes that make
// insertion texts job-specific.
//
// PPD keywords read by LoadJobSettings (the statement that stands last in the file wins):
//
//   *ZAVPreJobInsertion <Opt>: "..."     *ZAVPostJobInsertion <Opt>: "..."
//   *ZAVPreLabelInsertion <Opt>: "..."   *ZAVPostLabelInsertion <Opt>: "..."
//        <Opt> "File": the value is a path whose file is sent; any other word: the value
//        is the text to send. Values carry backslash escapes (common/escape.h). A
//        statement without an option keyword is ignored.
//   *ZAVInsertionDateFormat: <pattern>   strftime pattern for "%d" (default "%Y-%m-%d")
//   *ZAVInsertionTimeFormat: <pattern>   strftime pattern for "%t" (default "%H:%M:%S")
//   *ZAVBarcodePrinterLanguage: ZOLC|ZPL|RXHK9M
//   *ZAVStatusText <number>: "..."       kept, not used by the filter
//   *ZAVStatusNonError: "1 2 3"          kept, not used by the filter
//
// %-codes: "%" and one of A-Z a-z 0-9 "%". "%%" "%" | "%h" host | "%i" job id | "%u" user |
// "%j" title | "%p" page number ("0" before the first page) | "%d" date | "%t" time.
// A code missing from the table is logged ("Unknown value: ") and left in the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <istream>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace Kelpwood {

class PPDFile;

enum class InsertionType : int32_t { None = 0, Text = 1, File = 2 };

// A text or a file to send before or after the job or a label. The default renders as
// nothing.
class Insertion {
public:
    Insertion() = default;
    Insertion(InsertionType type, std::string value) : type_(type), value_(std::move(value)) {}

    InsertionType Type() const { return type_; }
    const std::string& Value() const { return value_; }

private:
    InsertionType type_ = InsertionType::None;
    std::string value_;
};

// %-code ("%u") to its text.
using CodeTable = std::unordered_map<std::string, std::string>;

// Printer languages as ParsePrinterLanguage numbers them.
inline constexpr int32_t kUnknownLanguage = 0;
inline constexpr int32_t kZOLCLanguage = 1;
inline constexpr int32_t kZPLLanguage = 2;
inline constexpr int32_t kRXHK9MLanguage = 3;

struct JobSettings {
    // Outer key "Pre" or "Post", inner key "Job" or "Label".
    std::unordered_map<std::string, std::unordered_map<std::string, Insertion>> insertions;
    std::unordered_map<int32_t, std::string> statusTexts;
    std::unordered_set<int32_t> nonErrorStatuses;
    std::string datePattern = "%Y-%m-%d";
    std::string timePattern = "%H:%M:%S";
    int32_t printerLanguage = kZOLCLanguage;

    // The insertion stored under prefix and kind; the empty insertion when there is none.
    const Insertion& GetInsertion(const std::string& prefix, const std::string& kind) const;
};

// Reads the keywords above. Throws UnknownEscapeException for an insertion value with an
// escape outside the escape table; everything else that cannot be used is skipped.
JobSettings LoadJobSettings(const PPDFile& ppd);

// "ZOLC" 1, "ZPL" 2, "RXHK9M" 3 (exact case); anything else 0.
int32_t ParsePrinterLanguage(const std::string& name);

// The host name (at most 254 bytes), or "unknown" when the system cannot tell.
std::string GetHostName();

// The time written by the strftime pattern in the classic "C" locale.
std::string FormatTime(const std::tm& time, const std::string& pattern);

// Sets "%t" and "%d" from one reading of the clock (now, or the given calendar time),
// converted to local time.
void UpdateTimeCodes(CodeTable& codes, const JobSettings& settings);
void UpdateTimeCodes(CodeTable& codes, const JobSettings& settings, std::time_t now);

// Replaces every %-code of the table in one left-to-right pass: replacement texts are
// not scanned again, and the second "%" of "%%" never starts a code.
std::string SubstituteCodes(const std::string& text, const CodeTable& codes);

// Every line of the stream (a line ends at LF, which is removed; a CR before it stays),
// substituted and ended by one LF, the last line too.
std::string SubstituteLines(std::istream& input, const CodeTable& codes);

// Largest insertion file that is sent; a larger one is refused (logged, sends nothing).
inline constexpr std::uintmax_t kMaxInsertionFileSize = 16u << 20;

// The bytes to send for an insertion: "" for none or an empty table; a text substituted;
// a file's lines substituted. A file path is substituted too, but a code whose text holds
// "/" or is "." or ".." refuses the path ("Refusing insertion file path: the value of %j
// cannot be part of a path"), so a job's title or user cannot steer it to another
// folder; "%d" and "%t" are exempt, being the PPD's own patterns ("%Y/%m" names dated
// folders). Only a regular file of at most kMaxInsertionFileSize bytes is read; a refused
// or unreadable file is logged ("Unable to read file: ") and sends nothing.
std::string RenderInsertion(const Insertion& insertion, const CodeTable& codes);

// Job text (user name, title) made safe for the chosen printer language before it goes
// into the code table: control bytes (below 20 hex and 7F) and the language's command
// characters ("{", "|", "}" for ZOLC; "^", "~" for ZPL) become "_".
std::string MakeCodeTextSafe(const std::string& text, int32_t language);

}  // namespace Kelpwood
