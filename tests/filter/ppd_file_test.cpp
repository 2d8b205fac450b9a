/*
 * Unit tests for the PPD parser, driven through small helpers. `ParseText` feeds a string to a
 * `PPDFile`, and `ErrorOf` turns a `PPDSyntaxException` into its message, giving "" when the text
 * parses. Table-driven tests check each statement form and each refused syntax. Further tests
 * cover line length, comments and line numbering, multi-line invocations, lookup order, failed
 * lookups and the rollback of a refused parse. The remaining tests check copying, unopenable
 * paths, read errors, binary bytes, and the line reader and hex helpers underneath the parser.
 */
#include "filter/ppd_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using Kelpwood::PPDFile;
using Kelpwood::PPDKeywordNotFoundException;
using Kelpwood::PPDStatement;
using Kelpwood::PPDSyntaxException;
using Kelpwood::PPDValueType;

// Any exception from the constructor reaches the caller, so tests can catch it or let it fail the
// test.
PPDFile ParseText(const std::string& text)
{
    std::istringstream in(text);
    return PPDFile(in);
}

// The message of the syntax error the text gives, or "" when it parses.
std::string ErrorOf(const std::string& text, int32_t* lineNumber = nullptr)
{
    // Only syntax errors are caught, so other `PPDException`s still fail the calling test.
    // `*lineNumber` is written only when an error is caught and is left as it was when the text
    // parses.
    try {
        ParseText(text);
    } catch (const PPDSyntaxException& e) {
        if (lineNumber != nullptr) {
            *lineNumber = e.LineNumber();
        }
        return e.what();
    }
    return "";
}

// The one statement a single line must yield. An empty `optionKeyword` or `translation` also means
// `HasOptionKeyword()` or `HasTranslation()` must be false.
struct StatementCase {
    std::string line;
    std::string mainKeyword;
    std::string optionKeyword;
    std::string translation;
    PPDValueType type;
    std::string text;
};

TEST(PPDFile, ParsesStatementForms)
{
    // Forty characters is the longest main keyword accepted; `RefusesBrokenSyntax` refuses 41.
    const std::string longKeyword(40, 'K');
    // A quoted value without an option keyword is Quoted and has its hex groups decoded, so
    // "<41>bc<4A4b>" gives "AbcJK". With an option keyword, or for a query keyword, it is an
    // Invocation kept as written, so "<4G>" is no error there. Text after a closing quote is
    // dropped, and a leading space before the option keyword is skipped while a trailing one is
    // kept.
    const StatementCase cases[] = {
        {"*Main String: \"abc\"\n", "Main", "String", "", PPDValueType::Invocation, "abc"},
        {"*PageSize A4/A4 Paper: \"x\"\n", "PageSize", "A4", "A4 Paper", PPDValueType::Invocation, "x"},
        {"*OpenUI *PageSize/Media Size: PickOne\n", "OpenUI", "*PageSize", "Media Size", PPDValueType::String,
         "PickOne"},
        {"*PageSize Odd/a/b: \"\"\n", "PageSize", "Odd", "a/b", PPDValueType::Invocation, ""},
        {"*Opt Empty/: \"\"\n", "Opt", "Empty", "", PPDValueType::Invocation, ""},
        {"*Opt  Two Words : \"v\"\n", "Opt", "Two Words ", "", PPDValueType::Invocation, "v"},
        {"*KeywordOnly\n", "KeywordOnly", "", "", PPDValueType::None, ""},
        {"*KeywordOnly\r\n", "KeywordOnly", "", "", PPDValueType::None, ""},
        {"*KeywordOnly \t\n", "KeywordOnly", "", "", PPDValueType::None, ""},
        {"*Language: ZPL  \n", "Language", "", "", PPDValueType::String, "ZPL"},
        {"*Language: ZPL  \r\n", "Language", "", "", PPDValueType::String, "ZPL"},
        {"*Empty:\n", "Empty", "", "", PPDValueType::String, ""},
        {"*Empty: \t \r\n", "Empty", "", "", PPDValueType::String, ""},
        {"*Hex: \"<41>bc<4A4b>\"\n", "Hex", "", "", PPDValueType::Quoted, "AbcJK"},
        {"*Hex: \"<00>\"\n", "Hex", "", "", PPDValueType::Quoted, std::string(1, '\0')},
        {"*Hex: \"<>\"\n", "Hex", "", "", PPDValueType::Quoted, ""},
        {"*HexOpt Raw: \"<4G>\"\n", "HexOpt", "Raw", "", PPDValueType::Invocation, "<4G>"},
        {"*Quoted: \"a b\" ignored \"c\"\n", "Quoted", "", "", PPDValueType::Quoted, "a b"},
        {"*?Query: \"save\"\n", "?Query", "", "", PPDValueType::Invocation, "save"},
        {"*Sym: ^Symbol name \n", "Sym", "", "", PPDValueType::Symbol, "^Symbol name "},
        {"*Sym Opt: ^S\r\n", "Sym", "Opt", "", PPDValueType::Symbol, "^S"},
        {"*Str Opt: plain words \t\n", "Str", "Opt", "", PPDValueType::String, "plain words"},
        {"*Font Courier: Standard \"(002.004S)\" Standard ROM\n", "Font", "Courier", "", PPDValueType::String,
         "Standard \"(002.004S)\" Standard ROM"},
        {"*" + longKeyword + ": 1\n", longKeyword, "", "", PPDValueType::String, "1"},
        {"*A", "A", "", "", PPDValueType::None, ""},
        // A lone LF stays part of the line, so it is where the value starts: an empty
        // string (a CR LF is removed first, and then no value follows at all).
        {"*Key Option:\n", "Key", "Option", "", PPDValueType::String, ""},
        {"*Key Option: \t\n", "Key", "Option", "", PPDValueType::String, ""},
    };
    // An `ASSERT` failure returns from the whole test, so the cases after a failing one are not
    // checked.
    for (const StatementCase& c : cases) {
        SCOPED_TRACE(c.line);
        const PPDFile ppd = ParseText(c.line);
        ASSERT_EQ(ppd.Count(c.mainKeyword), 1u);
        const PPDStatement& statement = ppd.Get(c.mainKeyword);
        EXPECT_EQ(statement.MainKeyword(), c.mainKeyword);
        EXPECT_EQ(statement.OptionKeyword(), c.optionKeyword);
        EXPECT_EQ(statement.HasOptionKeyword(), !c.optionKeyword.empty());
        EXPECT_EQ(statement.Translation(), c.translation);
        EXPECT_EQ(statement.HasTranslation(), !c.translation.empty());
        EXPECT_EQ(statement.Value().Type(), c.type);
        // Only the None type counts as having no value; an empty String or Quoted value still has
        // one.
        EXPECT_EQ(statement.HasValue(), c.type != PPDValueType::None);
        EXPECT_EQ(statement.Value().Text(), c.text);
    }
}

TEST(PPDFile, RefusesBrokenSyntax)
{
    // Each text must give exactly this message through `ErrorOf`; an empty message means the text
    // must parse. In the last case, a line not starting with '*' outside an invocation is refused,
    // not joined to the line before.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"PPD-Adobe: \"4.3\"\n", "Invalid statement, missing preceding '*'"},
        {"*\r\n", "Line too short"},
        {"*", "Line too short"},
        {"x", "Line too short"},
        {"*\n", "No main keyword"},
        {"*: value\n", "No main keyword"},
        {"*/Translation: value\n", "No main keyword"},
        {"*" + std::string(41, 'K') + "\n", "Main keyword exceeds 40 characters"},
        {"*Key Option\n", "Syntax error parsing option keyword"},
        {"*Key Option \"a:b\"\n", ""},  // the option part ends at the colon inside the quotes
        {"*Key Option: \t\r\n", "Unexpected end of line looking for value"},
        {"*Key Option:", "Unexpected end of line looking for value"},
        {"*Key: \"abc\n", "Unexpected end of line encountered while parsing quoted value"},
        {"*Key: \"<4G>\"\n", "Not hexadecimal character"},
        {"*Key: \"<4 1 >\"\n", "Not hexadecimal character"},
        {"*Key: \"<414>\"\n", "Hex string is not multiple of 2 characters"},
        {"*Key: \"a<41\"\n", "Unterminated hex string"},
        {"*Key: \"<41>b<\"\n", "Unterminated hex string"},
        {"*Key Option: \"never closed\n*Next: 1\n", "Unexpected end of file encountered while parsing invocation value"},
        {"*Key: 1\n*Broken\n  x\n", "Invalid statement, missing preceding '*'"},
    };
    // The input text is streamed with a failure, so the failing case can be identified.
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf(c.text), c.message) << c.text;
    }
}

// 254 characters and the line end are the most a line may hold, whichever the line end.
TEST(PPDFile, LineLengthLimit)
{
    // Builds a statement line of exactly `length` characters. For 254, the 8-character prefix
    // "*Long: \"" plus 245 x's plus the closing quote gives 254, and the value is those 245 x's,
    // which is 254 - 9.
    const auto statementLine = [](size_t length) {
        std::string line = "*Long: \"";
        line += std::string(length - line.size() - 1, 'x');
        return line + "\"";
    };
    for (const std::string end : {"\n", "\r\n"}) {
        const std::string line = statementLine(254);
        ASSERT_EQ(line.size(), 254u);
        const PPDFile ppd = ParseText("*First: 1" + end + line + end + "*Last: 2" + end);
        EXPECT_EQ(ppd.Get("Long").Value().Text(), std::string(254 - 9, 'x'));
        EXPECT_EQ(ppd.Get("Last").LineNumber(), 3);
        EXPECT_EQ(ErrorOf("*First: 1" + end + statementLine(255) + end), "Line exceeds 255 characters");
    }
    // A final line without line end is held to the same limit.
    EXPECT_EQ(ParseText(statementLine(254)).Count("Long"), 1u);
    EXPECT_EQ(ErrorOf(statementLine(255)), "Line exceeds 255 characters");
    // A comment is a line like the others.
    EXPECT_EQ(ErrorOf("*%" + std::string(253, 'c') + "\n"), "Line exceeds 255 characters");
    EXPECT_EQ(ErrorOf("*%" + std::string(252, 'c') + "\n"), "");
}

TEST(PPDFile, SkipsCommentsAndBlankLines)
{
    const PPDFile ppd = ParseText("\n  \t\r\n*% a comment: \"unclosed\n*%\n*A: 1\n\n*B: 2\n");
    EXPECT_TRUE(ppd.Contains("A"));
    EXPECT_TRUE(ppd.Contains("B"));
    EXPECT_FALSE(ppd.Contains("%"));
    EXPECT_EQ(ppd.Get("A").LineNumber(), 5);
    EXPECT_EQ(ppd.Get("B").LineNumber(), 7);
    // Comments leave no entries behind: the model holds only the two statements.
    EXPECT_EQ(std::distance(ppd.begin(), ppd.end()), 2);
}

// An invocation runs over lines up to its closing quote; every line break stays as it
// was written, LF or CR LF, and the statement counts the line that closed it.
TEST(PPDFile, MultiLineInvocation)
{
    for (const std::string end : {"\n", "\r\n"}) {
        const PPDFile ppd =
            ParseText("*A: 1" + end + "*PageSize W/Wide: \"<<" + end + "/PageSize[1 2]" + end + ">>\" ignored" + end +
                      "*B: 2" + end);
        const PPDStatement& statement = ppd.Get("PageSize");
        EXPECT_EQ(statement.Value().Type(), PPDValueType::Invocation);
        EXPECT_EQ(statement.Value().Text(), "<<" + end + "/PageSize[1 2]" + end + ">>");
        EXPECT_EQ(statement.LineNumber(), 4);
        EXPECT_EQ(ppd.Get("B").LineNumber(), 5);
    }
    // A query's quoted value may run on too, and the last line needs no line end.
    const PPDFile query = ParseText("*?Resolution: \"save\nshow\"");
    EXPECT_EQ(query.Get("?Resolution").Value().Text(), "save\nshow");
}

TEST(PPDFile, UnclosedInvocationReportsTheLineThatOpenedIt)
{
    // The reported line is 3, where the quote opened, not the line where the input ran out.
    int32_t lineNumber = 0;
    EXPECT_EQ(ErrorOf("*A: 1\n*B: 2\n*C Option: \"open\nmore\nand more\n", &lineNumber),
              "Unexpected end of file encountered while parsing invocation value");
    EXPECT_EQ(lineNumber, 3);
    // An over-long line inside the value ends it the same way.
    EXPECT_EQ(ErrorOf("*C Option: \"open\n" + std::string(300, 'x') + "\"\n"),
              "Unexpected end of file encountered while parsing invocation value");
}

TEST(PPDFile, LastStatementInTheFileComesFirst)
{
    // `Get`, `GetAll` and iteration all return the statements of one keyword from the last in the
    // file to the first, whether or not they carry an option keyword.
    const PPDFile ppd = ParseText("*Key: \"a\"\n*Other: 1\n*Key: \"b\"\n*Key Opt: \"c\"");
    EXPECT_EQ(ppd.Count("Key"), 3u);
    EXPECT_EQ(ppd.Get("Key").Value().Text(), "c");
    std::vector<std::string> texts;
    for (const PPDStatement& statement : ppd.GetAll("Key")) {
        texts.push_back(statement.Value().Text());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"c", "b", "a"}));

    // `TryGet` fills in the first statement in that order, here "*Key Opt".
    PPDStatement found;
    EXPECT_TRUE(ppd.TryGet("Key", found));
    EXPECT_EQ(found.OptionKeyword(), "Opt");

    // The iteration walks the same order within a keyword.
    texts.clear();
    for (const auto& [keyword, statement] : ppd) {
        if (keyword == "Key") {
            texts.push_back(statement.Value().Text());
        }
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"c", "b", "a"}));
}

TEST(PPDFile, MissingKeyword)
{
    const PPDFile ppd = ParseText("*Key: 1\n");
    try {
        ppd.Get("Absent");
        ADD_FAILURE() << "no exception";
    } catch (const PPDKeywordNotFoundException& e) {
        EXPECT_STREQ(e.what(), "Unknown main keyword");
    }
    // The statement is filled by `Get` beforehand, so the checks below show that a failed `TryGet`
    // resets it to a default statement rather than leaving it unchanged.
    PPDStatement statement = ppd.Get("Key");
    EXPECT_FALSE(ppd.TryGet("Absent", statement));
    EXPECT_EQ(statement.MainKeyword(), "");
    EXPECT_EQ(statement.LineNumber(), 0);
    EXPECT_FALSE(statement.HasValue());
    EXPECT_TRUE(ppd.GetAll("Absent").empty());
    EXPECT_FALSE(ppd.Contains("Absent"));
    EXPECT_EQ(ppd.Count("Absent"), 0u);
}

// A refused file leaves nothing of itself behind, also in a model that already held
// statements.
TEST(PPDFile, RefusedFileAddsNothing)
{
    // `Parse` adds to a model that already holds statements. A parse that throws must roll back
    // every statement it read before the error, so "*Added" is gone too.
    PPDFile ppd = ParseText("*Kept: 1\n");
    std::istringstream broken("*Added: 2\n*Broken: \"<zz>\"\n");
    EXPECT_THROW(ppd.Parse(broken), PPDSyntaxException);
    EXPECT_TRUE(ppd.Contains("Kept"));
    EXPECT_FALSE(ppd.Contains("Added"));

    // A later successful parse appends: "Kept" then has two statements, and the newer one, "3",
    // comes first.
    std::istringstream more("*Added: 2\n*Kept: 3\n");
    ppd.Parse(more);
    EXPECT_EQ(ppd.Get("Kept").Value().Text(), "3");
    EXPECT_EQ(ppd.Count("Kept"), 2u);
}

TEST(PPDFile, CopiesAreIndependent)
{
    // Copy construction and copy assignment give models that later parses of the original do not
    // touch. The moved-to model keeps all the statements.
    PPDFile original = ParseText("*Key: 1\n");
    PPDFile copy = original;
    std::istringstream more("*Key: 2\n");
    original.Parse(more);
    EXPECT_EQ(copy.Count("Key"), 1u);
    EXPECT_EQ(original.Count("Key"), 2u);
    copy = original;
    EXPECT_EQ(copy.Get("Key").Value().Text(), "2");
    const PPDFile moved = std::move(copy);
    EXPECT_EQ(moved.Count("Key"), 2u);
}

TEST(PPDFile, PathThatCannotBeOpenedGivesAnEmptyModel)
{
    // Both a missing file and a directory give an empty model; neither throws.
    const PPDFile missing(std::string("/nonexistent/zav/queue.ppd"));
    EXPECT_EQ(missing.begin(), missing.end());
    ZavTest::TempDir dir;
    const PPDFile folder(dir.Path().string());
    EXPECT_EQ(folder.begin(), folder.end());
}

// A buffer that delivers some bytes and then fails the way a file buffer does on EIO.
class FailingBuffer : public std::streambuf {
public:
    // The whole string is the get area, so `underflow` is reached only after every byte has been
    // read, and then it throws instead of reporting end of input.
    explicit FailingBuffer(std::string data) : data_(std::move(data)) { setg(data_.data(), data_.data(), data_.data() + data_.size()); }

protected:
    int_type underflow() override { throw std::ios_base::failure("read error"); }

private:
    std::string data_;
};

TEST(PPDFile, ReadErrorIsNoEndOfFile)
{
    FailingBuffer buffer("*A: 1\n*B: 2\n");
    std::istream in(&buffer);
    PPDFile ppd;
    try {
        // The throw must surface as "Unable to read PPD file" rather than be taken as a clean end
        // of file. The statement "A", read before the failure, must not be kept.
        ppd.Parse(in);
        ADD_FAILURE() << "no exception";
    } catch (const Kelpwood::PPDException& e) {
        EXPECT_STREQ(e.what(), "Unable to read PPD file");
    }
    EXPECT_FALSE(ppd.Contains("A"));

    // Failing while inside an open invocation gives the same read error, not the unexpected end of
    // file error.
    FailingBuffer insideValue("*A B: \"open\nstill open\n");
    std::istream valueInput(&insideValue);
    try {
        const PPDFile partial(valueInput);
        ADD_FAILURE() << "no exception";
    } catch (const Kelpwood::PPDException& e) {
        EXPECT_STREQ(e.what(), "Unable to read PPD file");
    }
}

TEST(PPDFile, BinaryBytesDoNotBreakTheParser)
{
    // Bytes above 127 end a main keyword; NUL bytes are ordinary characters.
    static const char kText[] = "*K\xE9y: v\n*N\0: x\n*Q: \"a\0b\"\n";
    // Taking `sizeof` minus the terminator as the length keeps the embedded NUL bytes that a C
    // string would cut off. The byte 0xE9 ends the main keyword "K" and starts the option keyword.
    const PPDFile ppd = ParseText(std::string(kText, sizeof(kText) - 1));
    EXPECT_EQ(ppd.Get("K").OptionKeyword(), "\xE9y");
    EXPECT_EQ(ppd.Get("Q").Value().Text(), std::string("a\0b", 3));
}

TEST(PPDLineReader, KeepsLineEndsAndCountsLines)
{
    // A lone CR is not a line end, so "ef\rg\n" is one line. Returned lines keep their own line
    // ends.
    std::istringstream in("ab\r\ncd\nef\rg\n" + std::string(10, 'h'));
    Kelpwood::PPDLineReader reader(in);
    std::string line;
    EXPECT_TRUE(reader.ReadLine(line, 255));
    EXPECT_EQ(line, "ab\r\n");
    EXPECT_TRUE(reader.ReadLine(line, 255));
    EXPECT_EQ(line, "cd\n");
    EXPECT_TRUE(reader.ReadLine(line, 255));
    EXPECT_EQ(line, "ef\rg\n");
    EXPECT_EQ(reader.LineNumber(), 3);
    // Without a line end, `ReadLine` returns false, reads at most the given number of characters,
    // and leaves the rest for the next call. Such an unterminated piece does not raise the line
    // count, which stays 3.
    EXPECT_FALSE(reader.ReadLine(line, 4));
    EXPECT_EQ(line, "hhhh");
    EXPECT_FALSE(reader.ReadLine(line, 255));
    EXPECT_EQ(line, "hhhhhh");
    EXPECT_FALSE(reader.ReadLine(line, 255));
    EXPECT_EQ(line, "");
    EXPECT_EQ(reader.LineNumber(), 3);
}

TEST(PPDHex, DecodesGroupsAndDigits)
{
    // An empty group "<>" decodes to nothing, and a '>' with no '<' before it is kept as text.
    EXPECT_EQ(Kelpwood::DecodeHexSubstrings("x<41>y<4a4B><>z"), "xAyJKz");
    EXPECT_EQ(Kelpwood::DecodeHexSubstrings("no groups > here"), "no groups > here");
    EXPECT_EQ(Kelpwood::DecodeHexPairs("00fF7e"), std::string("\x00\xFF\x7E", 3));
    const std::string digits = "0123456789ABCDEFabcdef";
    for (size_t i = 0; i < digits.size(); ++i) {
        // Indices 0 to 15 hold digits whose value equals the index; the lowercase letters sit at
        // 16 to 21 and stand for 10 to 15, hence i - 6.
        EXPECT_EQ(Kelpwood::ParseHexDigit(digits[i]), i < 16 ? static_cast<int>(i) : static_cast<int>(i) - 6);
    }
    // The bad characters lie just outside the digit and letter ranges: '/' and ':' on either side
    // of 0 to 9, '@' before 'A', '`' before 'a'.
    for (char bad : {'g', 'G', ' ', '/', ':', '@', '`', '\0'}) {
        EXPECT_THROW(Kelpwood::ParseHexDigit(bad), std::invalid_argument) << bad;
    }
    // An odd number of digits cannot form whole bytes, so three digits are refused.
    EXPECT_THROW(Kelpwood::DecodeHexPairs("abc"), std::invalid_argument);
}

}  // namespace
