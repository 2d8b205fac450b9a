// The queue's PPD file as a set of statements kept by main keyword. No keyword is
// interpreted here; group and UI structure keywords are statements like the others.
//
// Statement syntax, one per line (LF or CR LF; the last line needs no line end):
//   *MainKeyword
//   *MainKeyword: value
//   *MainKeyword OptionKeyword[/Translation]: value
//   *% comment              blank lines are skipped too
// Limits: at most 254 characters before the line end; main keywords of 1 to 40
// printable ASCII characters other than ':' and '/'.
// Values, by their first character:
//   "..."   quoted: ends at the next double quote; "<hex>" groups become bytes. With an
//           option keyword, or for a query keyword ("*?..."), it is an invocation instead:
//           taken as written and free to run over several lines.
//   ^...    symbol: the caret and the printable characters after it
//   other   string: up to the last character that is not white space (may be empty)
// Anything that breaks these rules refuses the whole file with a PPDSyntaxException
// naming the rule; nothing of the file is kept.
//
// Statements of one main keyword are kept newest first: Get, TryGet, GetAll and the
// iteration see the statement that stands last in the file before the earlier ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/exception.h"

namespace Kelpwood {

// Any failure to use the PPD; the filter logs it and goes on without the PPD.
class PPDException : public Exception {
public:
    explicit PPDException(const std::string& message) : Exception(message) {}
};

// The file breaks the statement syntax. The line number beside the message is the count
// of complete lines read when the fault was found (for an invocation that never closes,
// when it was opened); it is not part of the message.
class PPDSyntaxException : public PPDException {
public:
    PPDSyntaxException(int32_t lineNumber, const std::string& message)
        : PPDException(message), lineNumber_(lineNumber)
    {
    }
    int32_t LineNumber() const { return lineNumber_; }

private:
    int32_t lineNumber_;
};

// PPDFile::Get of a main keyword that has no statement.
class PPDKeywordNotFoundException : public PPDException {
public:
    explicit PPDKeywordNotFoundException(const std::string& message) : PPDException(message) {}
};

enum class PPDValueType : int32_t { Invocation = 0, Quoted = 1, Symbol = 2, String = 3, None = 4 };

class PPDValue {
public:
    PPDValue() = default;
    PPDValue(PPDValueType type, std::string text) : type_(type), text_(std::move(text)) {}

    PPDValueType Type() const { return type_; }
    std::string Text() const { return text_; }

private:
    PPDValueType type_ = PPDValueType::None;
    std::string text_;
};

class PPDStatement {
public:
    PPDStatement() = default;
    PPDStatement(int32_t lineNumber, std::string mainKeyword, std::string optionKeyword, std::string translation,
                 PPDValue value)
        : lineNumber_(lineNumber),
          mainKeyword_(std::move(mainKeyword)),
          optionKeyword_(std::move(optionKeyword)),
          translation_(std::move(translation)),
          value_(std::move(value))
    {
    }

    // Complete lines read when the statement was finished: its own line, or the line
    // that closed a value spread over several lines (0 for an unterminated first line).
    int32_t LineNumber() const { return lineNumber_; }
    // Without the leading '*'.
    const std::string& MainKeyword() const { return mainKeyword_; }
    const std::string& OptionKeyword() const { return optionKeyword_; }
    const std::string& Translation() const { return translation_; }
    const PPDValue& Value() const { return value_; }

    bool HasOptionKeyword() const { return !optionKeyword_.empty(); }
    bool HasTranslation() const { return !translation_.empty(); }
    bool HasValue() const { return value_.Type() != PPDValueType::None; }

private:
    int32_t lineNumber_ = 0;
    std::string mainKeyword_;
    std::string optionKeyword_;
    std::string translation_;
    PPDValue value_;
};

// Reads lines of at most maximum characters. The line end (LF, or CR LF) stays part of
// the line, and a CR right before the LF is not counted against the maximum.
class PPDLineReader {
public:
    explicit PPDLineReader(std::istream& input) : input_(&input) {}

    // True when the line ended with a LF. False at the end of the input or when the
    // line reached the maximum without a LF; line then holds what was read.
    bool ReadLine(std::string& line, size_t maximum);
    // Complete lines read so far.
    int32_t LineNumber() const { return lineNumber_; }

private:
    std::istream* input_;
    int32_t lineNumber_ = 0;
};

class PPDFile {
    using Map = std::unordered_map<std::string, std::vector<PPDStatement>>;  // each in file order

public:
    // Walks every statement as (main keyword, statement) pairs: keywords in hashed order,
    // the statements of one keyword newest first.
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::pair<const std::string&, const PPDStatement&>;
        using reference = value_type;
        using pointer = void;
        using difference_type = std::ptrdiff_t;

        Iterator() = default;
        Iterator(Map::const_iterator keyword, Map::const_iterator end);

        value_type operator*() const;
        Iterator& operator++();
        Iterator operator++(int);
        bool operator==(const Iterator& other) const;

    private:
        Map::const_iterator keyword_;
        Map::const_iterator end_;
        size_t remaining_ = 0;  // statements of this keyword not yet visited
    };

    PPDFile() = default;
    explicit PPDFile(std::istream& input);
    // A file that cannot be opened gives an empty model, not an error.
    explicit PPDFile(const std::string& path);

    // Adds every statement of the input. Throws PPDSyntaxException, or PPDException
    // "Unable to read PPD file" when reading fails (a failed stream before the first
    // read counts as empty).
    void Parse(std::istream& input);

    // The statement that stands last in the file; PPDKeywordNotFoundException
    // "Unknown main keyword" when there is none.
    const PPDStatement& Get(const std::string& mainKeyword) const;
    // Like Get; false and a default statement when there is none.
    bool TryGet(const std::string& mainKeyword, PPDStatement& statement) const;
    // Every statement of the keyword, last in the file first.
    std::vector<PPDStatement> GetAll(const std::string& mainKeyword) const;
    bool Contains(const std::string& mainKeyword) const;
    size_t Count(const std::string& mainKeyword) const;

    Iterator begin() const { return Iterator(statements_.begin(), statements_.end()); }
    Iterator end() const { return Iterator(statements_.end(), statements_.end()); }

private:
    static void ParseInto(std::istream& input, Map& parsed);

    Map statements_;
};

// Maximum line length handed to PPDLineReader::ReadLine: 254 characters and the LF.
inline constexpr size_t kPPDMaximumLineLength = 255;

// The statement of line, whose '*' stands right before position. Reads further lines
// from reader for an invocation that runs over several lines.
PPDStatement ParsePPDStatement(const std::string& line, size_t position, PPDLineReader& reader);
// The value that starts at position of line; a quoted value counts as an invocation when
// quotedIsInvocation.
PPDValue ParsePPDValue(const std::string& line, size_t position, PPDLineReader& reader, bool quotedIsInvocation);

// "<hex>" groups of a quoted value turned into their bytes; std::invalid_argument with
// "Unterminated hex string", "Hex string is not multiple of 2 characters" or
// "Not hexadecimal character".
std::string DecodeHexSubstrings(std::string_view text);
// Two hexadecimal digits a byte, high digit first.
std::string DecodeHexPairs(std::string_view digits);
// 0-15 for 0-9, A-F, a-f; std::invalid_argument "Not hexadecimal character" otherwise.
int ParseHexDigit(char digit);

// Nothing but blanks, tabs, CR and LF.
bool IsBlankLine(std::string_view line);
// Removes one CR LF pair at the end; a lone LF stays.
void StripCRLF(std::string& line);

}  // namespace Kelpwood
