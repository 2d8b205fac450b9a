#include "filter/job_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <iterator>
#include <locale>
#include <sstream>
#include <string_view>

#include "common/escape.h"
#include "common/logger.h"
#include "filter/ppd_file.h"

namespace Kelpwood {
namespace {

bool IsCodeCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '%';
}

// A replacement that would let a file insertion's path leave the folder the PPD names.
bool IsUnsafePathPart(const std::string& value)
{
    return value.find('/') != std::string::npos || value == "." || value == "..";
}

// "%d" and "%t" are the clock written by the PPD's own date and time patterns: the
// administrator wrote them as much as the path around them, so a pattern such as "%Y/%m"
// names dated folders. Every other code keeps the path check: the job id, user and title
// come from the job, and the host name from the system, not from the PPD.
bool IsWrittenByPPD(std::string_view code)
{
    return code == "%d" || code == "%t";
}

// Appends text to out with its %-codes replaced. Scans for "%" followed by a code
// character, left to right without overlaps. With forPath set, a code not written by the
// PPD whose text cannot go into a path makes the whole substitution fail (false); out is
// then incomplete.
bool AppendSubstituted(std::string& out, std::string_view text, const CodeTable& codes, bool forPath)
{
    std::size_t copied = 0;
    std::size_t i = 0;
    while (i + 1 < text.size()) {
        if (text[i] != '%' || !IsCodeCharacter(text[i + 1])) {
            ++i;
            continue;
        }
        const std::string code(text.substr(i, 2));
        auto found = codes.find(code);
        if (found == codes.end()) {
            // Kept in place: the copy position stays before it.
            Logger::Info() << "Unknown value: " << LogSafe(code) << std::endl;
        } else {
            if (forPath && !IsWrittenByPPD(code) && IsUnsafePathPart(found->second)) {
                Logger::Info() << "Refusing insertion file path: the value of " << code
                               << " cannot be part of a path" << std::endl;
                return false;
            }
            out.append(text.substr(copied, i - copied));
            out.append(found->second);
            copied = i + 2;
        }
        i += 2;
    }
    out.append(text.substr(copied));
    return true;
}

// Appends every line of data substituted and ended by one line feed.
void AppendSubstitutedLines(std::string& out, std::string_view data, const CodeTable& codes)
{
    while (!data.empty()) {
        const std::size_t end = data.find('\n');
        AppendSubstituted(out, data.substr(0, end), codes, false);
        out += '\n';
        if (end == std::string_view::npos)
            break;
        data.remove_prefix(end + 1);
    }
}

// Reads a regular file of at most kMaxInsertionFileSize bytes whole. Opened without
// blocking so a FIFO or a device named by the path cannot stall the job; false (logged)
// for anything that is not such a file.
bool ReadInsertionFile(const std::string& path, std::string& content)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        Logger::Info() << "Unable to read file: " << LogSafe(path) << std::endl;
        return false;
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
              static_cast<std::uintmax_t>(info.st_size) <= kMaxInsertionFileSize;
    if (ok) {
        // The file may grow while it is read: the cap holds for what really arrives.
        content.reserve(static_cast<std::size_t>(info.st_size));
        std::array<char, 65536> block;
        for (;;) {
            const ssize_t n = ::read(fd, block.data(), block.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            if (content.size() + static_cast<std::size_t>(n) > kMaxInsertionFileSize) {
                ok = false;
                break;
            }
            content.append(block.data(), static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    if (!ok) {
        content.clear();
        Logger::Info() << "Unable to read file: " << LogSafe(path) << std::endl;
    }
    return ok;
}

// The leading decimal number of text as the standard string-to-int conversion reads it
// (white space, an optional sign, the longest run of digits); false when there is none or
// it does not fit 32 bits.
bool ParseLeadingInt32(const std::string& text, int32_t& value)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    if (first == last || !std::isdigit(static_cast<unsigned char>(*first)))
        return false;
    uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(first, last, magnitude);
    (void)end;
    if (error != std::errc())
        return false;
    const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
    if (magnitude > limit)
        return false;
    value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
    return true;
}

}  // namespace

const Insertion& JobSettings::GetInsertion(const std::string& prefix, const std::string& kind) const
{
    static const Insertion none;
    auto outer = insertions.find(prefix);
    if (outer == insertions.end())
        return none;
    auto inner = outer->second.find(kind);
    return inner == outer->second.end() ? none : inner->second;
}

JobSettings LoadJobSettings(const PPDFile& ppd)
{
    JobSettings settings;

    // Newest statement first, so the first number inserted is the one that stands
    // last in the file.
    for (const auto& statement : ppd.GetAll("ZAVStatusText")) {
        if (!statement.HasOptionKeyword())
            continue;
        int32_t number = 0;
        if (!ParseLeadingInt32(std::string(statement.OptionKeyword()), number))
            continue;
        settings.statusTexts.emplace(number, std::string(statement.Value().Text()));
    }

    PPDStatement statement;
    if (ppd.TryGet("ZAVStatusNonError", statement) && statement.HasValue()) {
        std::istringstream list{std::string(statement.Value().Text())};
        int32_t number = 0;
        while (list >> number)
            settings.nonErrorStatuses.insert(number);
    }

    for (const char* prefix : {"Pre", "Post"}) {
        for (const char* kind : {"Job", "Label"}) {
            const std::string keyword = std::string("ZAV") + prefix + kind + "Insertion";
            if (!ppd.TryGet(keyword, statement) || !statement.HasOptionKeyword())
                continue;
            const InsertionType type =
                statement.OptionKeyword() == "File" ? InsertionType::File : InsertionType::Text;
            settings.insertions[prefix][kind] = Insertion(type, Unescape(std::string(statement.Value().Text())));
        }
    }

    if (ppd.TryGet("ZAVInsertionDateFormat", statement) && statement.HasValue())
        settings.datePattern = statement.Value().Text();
    if (ppd.TryGet("ZAVInsertionTimeFormat", statement) && statement.HasValue())
        settings.timePattern = statement.Value().Text();
    if (ppd.TryGet("ZAVBarcodePrinterLanguage", statement) && statement.HasValue())
        settings.printerLanguage = ParsePrinterLanguage(std::string(statement.Value().Text()));

    return settings;
}

int32_t ParsePrinterLanguage(const std::string& name)
{
    if (name == "ZOLC")
        return kZOLCLanguage;
    if (name == "ZPL")
        return kZPLLanguage;
    if (name == "RXHK9M")
        return kRXHK9MLanguage;
    return kUnknownLanguage;
}

std::string GetHostName()
{
    std::array<char, 255> name{};
    if (::gethostname(name.data(), name.size()) != 0)
        return "unknown";
    name.back() = '\0';
    return std::string(name.data());
}

std::string FormatTime(const std::tm& time, const std::string& pattern)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    const auto& put = std::use_facet<std::time_put<char>>(out.getloc());
    put.put(std::ostreambuf_iterator<char>(out), out, ' ', &time, pattern.data(),
            pattern.data() + pattern.size());
    return out.str();
}

void UpdateTimeCodes(CodeTable& codes, const JobSettings& settings)
{
    UpdateTimeCodes(codes, settings, std::time(nullptr));
}

void UpdateTimeCodes(CodeTable& codes, const JobSettings& settings, std::time_t now)
{
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr)
        local = std::tm{};
    codes["%t"] = FormatTime(local, settings.timePattern);
    codes["%d"] = FormatTime(local, settings.datePattern);
}

std::string SubstituteCodes(const std::string& text, const CodeTable& codes)
{
    std::string out;
    out.reserve(text.size());
    AppendSubstituted(out, text, codes, false);
    return out;
}

std::string SubstituteLines(std::istream& input, const CodeTable& codes)
{
    std::string out;
    std::string line;
    while (std::getline(input, line)) {
        AppendSubstituted(out, line, codes, false);
        out += '\n';
    }
    return out;
}

std::string RenderInsertion(const Insertion& insertion, const CodeTable& codes)
{
    if (codes.empty())
        return "";
    switch (insertion.Type()) {
    case InsertionType::Text:
        return SubstituteCodes(insertion.Value(), codes);
    case InsertionType::File: {
        std::string path;
        if (!AppendSubstituted(path, insertion.Value(), codes, true))
            return "";
        std::string content;
        if (!ReadInsertionFile(path, content))
            return "";
        std::string out;
        out.reserve(content.size() + content.size() / 16 + 1);
        AppendSubstitutedLines(out, content, codes);
        return out;
    }
    default:
        return "";
    }
}

std::string MakeCodeTextSafe(const std::string& text, int32_t language)
{
    std::string_view commandCharacters;
    if (language == kZOLCLanguage)
        commandCharacters = "{|}";
    else if (language == kZPLLanguage)
        commandCharacters = "^~";
    std::string out(text);
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || commandCharacters.find(c) != std::string_view::npos)
            c = '_';
    }
    return out;
}

}  // namespace Kelpwood
