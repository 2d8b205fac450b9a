// The PPD parser against two independent judges: CUPS's PPD checker decides which
// fixtures are valid PPD files, and the CUPS client library's PPD reader reads real PPD
// files (Debian's openprinting-ppds, the PPDs that CUPS's PPD compiler makes from its
// sample drivers, the cups-filters PPDs). For files both accept, every attribute and
// every option choice that the library reports must be a statement of the model with
// the same main keyword, option keyword and value.
//
// Differences that are by design, and that the comparison allows for:
// - Quoted values (no option keyword) have their "<hex>" groups decoded by the parser;
//   the library keeps them as written. Invocations stay as written; the library decodes
//   the hex groups in the code of JCL options.
// - Line breaks inside a value stay as written (CR LF stays CR LF); the library makes LF.
// - Translations stay as written (no hex decoding, no conversion to UTF-8); only plain
//   ASCII translations are compared.
// - The library renames a custom parameter "Custom" to "_Custom", and makes up a custom
//   choice for the page region.
// - The library keeps no attribute for structure keywords and option choices (it builds
//   its option tree from them), so statements are compared from the library's side.
#include "filter/ppd_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

#ifdef ZAV_HAVE_CUPS
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>
#endif

namespace {

namespace fs = std::filesystem;
using Kelpwood::PPDFile;
using Kelpwood::PPDStatement;
using Kelpwood::PPDValueType;

std::optional<std::string> FindProgram(const std::string& name, const std::vector<std::string>& extraFolders = {})
{
    std::vector<std::string> folders = extraFolders;
    if (const char* path = std::getenv("PATH")) {
        std::stringstream list(path);
        std::string folder;
        while (std::getline(list, folder, ':')) {
            folders.push_back(folder);
        }
    }
    for (const std::string& folder : folders) {
        const fs::path candidate = fs::path(folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return std::nullopt;
}

std::string ReadFixture(const std::string& name)
{
    return ZavTest::ReadFile(fs::path(ZAV_SOURCE_DIR) / "tests/filter/ppd_fixtures" / name);
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// ---------------------------------------------------------------------------------------
// Fixtures: one rule each, derived from one valid label printer PPD.

struct Fixture {
    std::string name;
    std::function<std::string(const std::string&)> make;
    std::string error;  // "" for a valid file
};

std::string WithLine(const std::string& ppd, size_t length, const std::string& lineEnd)
{
    std::string line = "*ZAVStatusText 9: \"";
    line += std::string(length - line.size() - 1, 'x') + "\"";
    return ppd + line + lineEnd;
}

const std::vector<Fixture>& Fixtures()
{
    static const std::vector<Fixture> fixtures = {
        {"lf", [](const std::string& ppd) { return ppd; }, ""},
        {"crlf", [](const std::string& ppd) { return ReplaceAll(ppd, "\n", "\r\n"); }, ""},
        {"no_final_newline", [](const std::string& ppd) { return ppd.substr(0, ppd.size() - 1); }, ""},
        {"line_254", [](const std::string& ppd) { return WithLine(ppd, 254, "\n"); }, ""},
        {"line_254_crlf", [](const std::string& ppd) { return WithLine(ReplaceAll(ppd, "\n", "\r\n"), 254, "\r\n"); },
         ""},
        {"line_255", [](const std::string& ppd) { return WithLine(ppd, 255, "\n"); }, "Line exceeds 255 characters"},
        {"unterminated_invocation",
         [](const std::string& ppd) { return ppd + "*ZAVPostJobInsertion Text: \"{WS|}\n{XS|}\n"; },
         "Unexpected end of file encountered while parsing invocation value"},
        {"bad_hex",
         [](const std::string& ppd) { return ReplaceAll(ppd, "\"<1B>%-12345X\"", "\"<1G>%-12345X\""); },
         "Not hexadecimal character"},
        {"odd_hex",
         [](const std::string& ppd) { return ReplaceAll(ppd, "\"<1B>%-12345X\"", "\"<1B1>%-12345X\""); },
         "Hex string is not multiple of 2 characters"},
    };
    return fixtures;
}

// Every statement as one comparable line, line breaks made LF.
std::vector<std::string> Canonical(const PPDFile& ppd)
{
    std::vector<std::string> lines;
    for (const auto& [keyword, statement] : ppd) {
        lines.push_back(keyword + "|" + statement.OptionKeyword() + "|" + statement.Translation() + "|" +
                        std::to_string(static_cast<int>(statement.Value().Type())) + "|" +
                        ReplaceAll(statement.Value().Text(), "\r\n", "\n"));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(PPDFixtures, EachFollowsItsRule)
{
    const std::string base = ReadFixture("label.ppd");
    std::istringstream baseInput(base);
    const PPDFile reference(baseInput);
    const std::vector<std::string> expected = Canonical(reference);

    for (const Fixture& fixture : Fixtures()) {
        SCOPED_TRACE(fixture.name);
        std::istringstream input(fixture.make(base));
        if (!fixture.error.empty()) {
            try {
                PPDFile ppd(input);
                ADD_FAILURE() << "accepted";
            } catch (const Kelpwood::PPDSyntaxException& e) {
                EXPECT_EQ(e.what(), fixture.error);
            }
            continue;
        }
        const PPDFile ppd(input);
        std::vector<std::string> lines = Canonical(ppd);
        if (ppd.Count("ZAVStatusText") == 4) {  // the added long line
            EXPECT_EQ(ppd.Get("ZAVStatusText").Value().Text(), std::string(254 - 19 - 1, 'x'));
            std::erase_if(lines, [](const std::string& line) { return line.starts_with("ZAVStatusText|9|"); });
        }
        EXPECT_EQ(lines, expected);
    }
}

TEST(PPDFixtures, LabelPPDReadsAsWritten)
{
    std::istringstream input(ReadFixture("label.ppd"));
    const PPDFile ppd(input);
    EXPECT_EQ(ppd.Get("ZAVBarcodePrinterLanguage").Value().Text(), "ZOLC");
    EXPECT_EQ(ppd.Get("JCLBegin").Value().Text(), "\x1B%-12345X");
    EXPECT_EQ(ppd.Get("ZAVPreJobInsertion").Value().Text(), "{WS|}\\n");
    EXPECT_EQ(ppd.Get("ZAVInsertionDateFormat").Value().Text(), "%d.%m.%Y");
    EXPECT_EQ(ppd.Get("ZAVInsertionTimeFormat").Value().Text(), "%H:%M");
    EXPECT_EQ(ppd.Get("ParamCustomFeedAdjustment").Value().Text(), "1 int -1000 1000");
    EXPECT_EQ(ppd.Get("PPD-Adobe").Value().Type(), PPDValueType::Quoted);

    std::vector<std::string> texts;
    for (const PPDStatement& statement : ppd.GetAll("ZAVStatusText")) {
        texts.push_back(statement.OptionKeyword() + "=" + statement.Value().Text());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"1=Media out", "2=Ribbon out", "1=Paper out"}));

    // The page size that runs over two lines, and the line that closed it.
    for (const PPDStatement& statement : ppd.GetAll("PageSize")) {
        if (statement.OptionKeyword() == "w144h72") {
            EXPECT_EQ(statement.Value().Text(), "<</PageSize[144 72]\n/ImagingBBox null>>setpagedevice");
            EXPECT_EQ(statement.Translation(), "2 x 1 in");
            EXPECT_EQ(statement.LineNumber(), 35);
        }
    }
}

TEST(PPDFixtures, CupsCheckerAcceptsTheValidOnes)
{
    const auto checker = FindProgram("cupstestppd");
    if (!checker) {
        GTEST_SKIP() << "cupstestppd is not installed";
    }
    const std::string base = ReadFixture("label.ppd");
    ZavTest::TempDir dir;
    for (const Fixture& fixture : Fixtures()) {
        if (!fixture.error.empty()) {
            continue;
        }
        const fs::path path = dir.Write(fixture.name + ".ppd", fixture.make(base));
        ZavTest::ProcessOptions options;
        options.args = {"-I", "filters", path.string()};
        const ZavTest::ProcessResult result = ZavTest::RunProcess(*checker, options);
        EXPECT_EQ(result.status, 0) << fixture.name << "\n" << result.out << result.err;
    }
}

// ---------------------------------------------------------------------------------------
// Real PPD files against the CUPS client library's reader.

#ifdef ZAV_HAVE_CUPS

bool IsPlainAscii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c < 0x7F && c != '<'; });
}

std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// The value of a statement in the library's terms: LF line breaks.
std::string AsLibraryValue(const PPDStatement& statement)
{
    return ReplaceAll(statement.Value().Text(), "\r\n", "\n");
}

// The library's value in the parser's terms: hex groups of quoted values decoded.
std::string AsParserValue(const std::string& value, const PPDStatement& statement)
{
    if (statement.Value().Type() != PPDValueType::Quoted) {
        return value;
    }
    try {
        return Kelpwood::DecodeHexSubstrings(value);
    } catch (const std::invalid_argument&) {
        return value;
    }
}

// The statements of a model by main keyword and option keyword.
class StatementIndex {
public:
    explicit StatementIndex(const PPDFile& ppd)
    {
        for (const auto& [keyword, statement] : ppd) {
            index_.emplace(Key(keyword, statement.OptionKeyword()), &statement);
        }
    }

    bool Matches(const std::string& mainKeyword, const std::string& optionKeyword, const std::string& translation,
                 const std::string& value) const
    {
        // The library renames a custom parameter called "Custom" to "_Custom".
        if (MatchesExactly(mainKeyword, optionKeyword, translation, value)) {
            return true;
        }
        return optionKeyword.starts_with("_") &&
               MatchesExactly(mainKeyword, optionKeyword.substr(1), translation, value);
    }

private:
    static std::string Key(const std::string& mainKeyword, const std::string& optionKeyword)
    {
        return mainKeyword + '\0' + optionKeyword;
    }

    bool MatchesExactly(const std::string& mainKeyword, const std::string& optionKeyword,
                        const std::string& translation, const std::string& value) const
    {
        const auto [first, last] = index_.equal_range(Key(mainKeyword, optionKeyword));
        for (auto it = first; it != last; ++it) {
            const PPDStatement& statement = *it->second;
            if (!translation.empty() && IsPlainAscii(translation) && IsPlainAscii(statement.Translation()) &&
                statement.Translation() != translation) {
                continue;
            }
            const std::string text = AsLibraryValue(statement);
            if (text == AsParserValue(value, statement)) {
                return true;
            }
            // The library decodes the hex groups of JCL option code; the parser keeps
            // every invocation as written.
            if (statement.Value().Type() == PPDValueType::Invocation && text.find('<') != std::string::npos) {
                try {
                    if (Kelpwood::DecodeHexSubstrings(text) == value) {
                        return true;
                    }
                } catch (const std::invalid_argument&) {
                }
            }
        }
        return false;
    }

    std::unordered_multimap<std::string, const PPDStatement*> index_;
};

struct Comparison {
    bool cupsAccepts = false;
    std::string parserError;  // empty when the parser accepts
    size_t compared = 0;
    std::vector<std::string> differences;
};

Comparison CompareWithCups(const fs::path& path)
{
    Comparison comparison;
    ppd_file_t* cups = ppdOpenFile(path.c_str());
    if (cups == nullptr) {
        return comparison;
    }
    comparison.cupsAccepts = true;
    std::optional<PPDFile> parsed;
    try {
        parsed.emplace(path.string());
    } catch (const Kelpwood::PPDException& e) {
        comparison.parserError = e.what();
        ppdClose(cups);
        return comparison;
    }
    const StatementIndex ppd(*parsed);
    for (int i = 0; i < cups->num_attrs; ++i) {
        const ppd_attr_t* attr = cups->attrs[i];
        ++comparison.compared;
        if (!ppd.Matches(attr->name, attr->spec, attr->text, Text(attr->value))) {
            comparison.differences.push_back(std::string("attribute *") + attr->name + " " + attr->spec + ": " +
                                             Text(attr->value));
        }
    }
    for (ppd_option_t* option = ppdFirstOption(cups); option != nullptr; option = ppdNextOption(cups)) {
        for (int c = 0; c < option->num_choices; ++c) {
            const ppd_choice_t& choice = option->choices[c];
            ++comparison.compared;
            // The library names the choice of a custom option "Custom"; the file says
            // *Custom<Option> True. It also makes one up for the page region.
            const bool custom = std::string(choice.choice) == "Custom";
            if (custom && std::string(option->keyword) == "PageRegion") {
                continue;
            }
            const std::string mainKeyword = custom ? std::string("Custom") + option->keyword : option->keyword;
            const std::string optionKeyword = custom ? "True" : choice.choice;
            if (!ppd.Matches(mainKeyword, optionKeyword, custom ? "" : choice.text, Text(choice.code))) {
                comparison.differences.push_back("choice *" + mainKeyword + " " + optionKeyword + ": " +
                                                 Text(choice.code));
            }
        }
    }
    ppdClose(cups);
    return comparison;
}

// Compares each file; a file refused by the library is left out, one refused by the
// parser alone is reported. Returns the number of files both read.
size_t ExpectAgreement(const std::vector<fs::path>& files, size_t* parserRefused = nullptr)
{
    size_t both = 0;
    for (const fs::path& file : files) {
        const Comparison comparison = CompareWithCups(file);
        if (!comparison.cupsAccepts) {
            continue;
        }
        if (!comparison.parserError.empty()) {
            if (parserRefused != nullptr) {
                ++*parserRefused;
            }
            std::cout << "[ info ] parser refuses " << file.filename() << ": " << comparison.parserError << "\n";
            continue;
        }
        ++both;
        EXPECT_GT(comparison.compared, 0u) << file;
        for (const std::string& difference : comparison.differences) {
            ADD_FAILURE() << file << ": " << difference;
        }
    }
    return both;
}

std::vector<fs::path> FilesIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(PPDFileAgainstCups, SampleDriverPPDs)
{
    const auto compiler = FindProgram("ppdc");
    const fs::path drivers = "/usr/share/cups/drv/sample.drv";
    if (!compiler || !fs::exists(drivers)) {
        GTEST_SKIP() << "CUPS's PPD compiler or its sample drivers are not installed";
    }
    ZavTest::TempDir dir;
    ZavTest::ProcessOptions options;
    options.args = {"-d", dir.Path().string(), drivers.string()};
    const ZavTest::ProcessResult result = ZavTest::RunProcess(*compiler, options);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<fs::path> files = FilesIn(dir.Path());
    ASSERT_GE(files.size(), 10u);
    size_t refused = 0;
    EXPECT_EQ(ExpectAgreement(files, &refused), files.size());
    EXPECT_EQ(refused, 0u);
}

// The label fixture and its CR LF form: the library reads them the same way.
TEST(PPDFileAgainstCups, LabelFixture)
{
    const std::string base = ReadFixture("label.ppd");
    ZavTest::TempDir dir;
    const std::vector<fs::path> files = {dir.Write("lf.ppd", base),
                                         dir.Write("crlf.ppd", ReplaceAll(base, "\n", "\r\n"))};
    EXPECT_EQ(ExpectAgreement(files), 2u);
}

// Debian's PPD folder holds plain and gzip-compressed PPDs; the openprinting-ppds
// driver program hands out its packed PPDs one at a time.
TEST(PPDFileAgainstCups, DistributionPPDs)
{
    ZavTest::TempDir dir;
    std::vector<fs::path> files;
    std::vector<std::string> packed;
    for (const fs::path& file : FilesIn("/usr/share/ppd")) {
        std::ifstream in(file, std::ios::binary);
        char magic[2] = {};
        in.read(magic, 2);
        if (magic[0] == '\x1F' && magic[1] == '\x8B') {
            packed.push_back(file.string());
        } else {
            files.push_back(file);
        }
    }
    // Unpacked by one shell, numbered in order, rather than one process per file.
    const auto shell = FindProgram("sh");
    if (!packed.empty() && shell && FindProgram("gzip")) {
        ZavTest::ProcessOptions options;
        options.args = {"-c", "n=0; for f; do gzip -dc \"$f\" > \"" + dir.Path().string() +
                                  "/unpacked$n.ppd\" || exit 1; n=$((n+1)); done",
                        "sh"};
        options.args.insert(options.args.end(), packed.begin(), packed.end());
        const ZavTest::ProcessResult result = ZavTest::RunProcess(*shell, options);
        ASSERT_EQ(result.status, 0) << result.err;
        for (size_t i = 0; i < packed.size(); ++i) {
            files.push_back(dir / ("unpacked" + std::to_string(i) + ".ppd"));
        }
    }

    // A few small ones of the packed PPDs (the library reads large files slowly under
    // the address sanitizer); the last holds multi-line quoted values, which the parser
    // refuses (reported, not compared).
    const auto driver = FindProgram("openprinting-ppds", {"/usr/lib/cups/driver"});
    if (driver) {
        const std::vector<std::string> uris = {
            "openprinting-ppds:0/ppd/openprinting/Gestetner/PDF/Gestetner-MPC1500_GS106_PDF.ppd",
            "openprinting-ppds:0/ppd/openprinting/Ricoh/PDF/Ricoh-SP_C342M_JPN_PDF.ppd",
            "openprinting-ppds:0/ppd/openprinting/Brother/BR2600CN_GPL.ppd",
        };
        // Each extraction unpacks the whole archive: run them side by side.
        std::vector<std::future<ZavTest::ProcessResult>> extractions;
        for (const std::string& uri : uris) {
            extractions.push_back(std::async(std::launch::async, [&driver, uri] {
                ZavTest::ProcessOptions options;
                options.args = {"cat", uri};
                return ZavTest::RunProcess(*driver, options);
            }));
        }
        for (size_t i = 0; i < extractions.size(); ++i) {
            const ZavTest::ProcessResult ppd = extractions[i].get();
            if (ppd.status == 0 && !ppd.out.empty()) {
                files.push_back(dir.Write("openprinting" + std::to_string(i) + ".ppd", ppd.out));
            }
        }
    }
    if (files.empty()) {
        GTEST_SKIP() << "no distribution PPDs installed";
    }
    size_t refused = 0;
    const size_t both = ExpectAgreement(files, &refused);
    std::cout << "[ info ] " << both << " of " << files.size() << " PPD files compared, " << refused
              << " refused by the parser alone\n";
    EXPECT_GT(both, 0u);
}

#endif  // ZAV_HAVE_CUPS

}  // namespace
