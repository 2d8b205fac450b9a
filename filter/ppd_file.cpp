#include "filter/ppd_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace Kelpwood {

namespace {

constexpr size_t kMaximumMainKeywordLength = 40;

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Printable ASCII other than blank, ':' and '/'.
bool IsMainKeywordCharacter(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u > ' ' && u < 0x7F && c != ':' && c != '/';
}

bool IsPrintable(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u >= ' ' && u < 0x7F;
}

bool EndsWithCRLF(std::string_view line) { return line.size() >= 2 && line.substr(line.size() - 2) == "\r\n"; }

// True at the end of the line's text: its end, or its line end (LF or CR LF). The
// statement parser sees the line with its line end, so that an invocation that runs on
// keeps the line break of its first line exactly as written.
bool AtLineEnd(std::string_view line, size_t position)
{
    return position >= line.size() || line[position] == '\n' ||
           (line[position] == '\r' && position + 1 < line.size() && line[position + 1] == '\n');
}

// True where the line's text ends once a final CR LF is taken off. A lone LF is not
// taken off: it is a character of the line, and a value may start at it.
bool AtTextEnd(std::string_view line, size_t position)
{
    return position >= line.size() || (EndsWithCRLF(line) && position == line.size() - 2);
}

size_t SkipBlanks(std::string_view line, size_t position)
{
    while (position < line.size() && IsBlankOrTab(line[position])) {
        ++position;
    }
    return position;
}

// The rest of an invocation that did not close on its first line: whole lines up to the
// one that holds the closing quote, of which the text before the quote ends the value.
// A last line without line end may close it too, as a last line may end a file.
void ReadInvocationContinuation(PPDLineReader& reader, int32_t openingLine, std::string& text)
{
    std::string line;
    for (;;) {
        const bool complete = reader.ReadLine(line, kPPDMaximumLineLength);
        const size_t quote = line.find('"');
        const bool usable = complete || line.size() < kPPDMaximumLineLength;
        if (usable && quote != std::string::npos) {
            text.append(line, 0, quote);
            return;
        }
        if (!complete) {
            throw PPDSyntaxException(openingLine, "Unexpected end of file encountered while parsing invocation value");
        }
        text += line;
    }
}

}  // namespace

bool PPDLineReader::ReadLine(std::string& line, size_t maximum)
{
    line.clear();
    std::streambuf* buffer = input_->rdbuf();
    if (buffer == nullptr || !*input_) {
        return false;
    }
    using Traits = std::char_traits<char>;
    for (;;) {
        Traits::int_type next;
        bool lineFeedFollows = false;
        try {
            next = buffer->sbumpc();
            if (Traits::eq_int_type(next, Traits::to_int_type('\r'))) {
                lineFeedFollows = Traits::eq_int_type(buffer->sgetc(), Traits::to_int_type('\n'));
            }
        } catch (...) {
            // A failing read (a file buffer throws on EISDIR or EIO) ends the input like
            // a failing stream would; the parser reports the bad stream.
            input_->setstate(std::ios::badbit);
            return false;
        }
        if (Traits::eq_int_type(next, Traits::eof())) {
            input_->setstate(std::ios::eofbit);
            return false;
        }
        const char c = Traits::to_char_type(next);
        line.push_back(c);
        if (lineFeedFollows) {
            continue;  // the LF that follows completes the line whatever its length
        }
        if (c == '\n') {
            ++lineNumber_;
            return true;
        }
        if (line.size() >= maximum) {
            return false;
        }
    }
}

PPDFile::PPDFile(std::istream& input) { Parse(input); }

PPDFile::PPDFile(const std::string& path)
{
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        return;  // opens on Linux, but only to fail every read: a file that cannot be read
    }
    std::ifstream input(path, std::ios::binary);
    if (input) {
        Parse(input);
    }
}

void PPDFile::Parse(std::istream& input)
{
    // Statements are collected apart and join the model only when the whole input
    // parsed: a refused file leaves nothing of itself behind.
    const bool failedBefore = input.bad();
    const auto readFailed = [&input, failedBefore] { return input.bad() && !failedBefore; };
    Map parsed;
    try {
        ParseInto(input, parsed);
    } catch (const PPDSyntaxException&) {
        if (!readFailed()) {
            throw;
        }
        // A read error inside a value looks like its end; report the read error.
    }
    if (readFailed()) {
        throw PPDException("Unable to read PPD file");
    }
    for (auto& [keyword, list] : parsed) {
        std::vector<PPDStatement>& target = statements_[keyword];
        target.insert(target.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    }
}

void PPDFile::ParseInto(std::istream& input, Map& parsed)
{
    PPDLineReader reader(input);
    std::string line;
    std::string content;
    for (;;) {
        const bool complete = reader.ReadLine(line, kPPDMaximumLineLength);
        const int32_t lineNumber = reader.LineNumber();
        if (!complete) {
            if (line.empty()) {
                return;
            }
            if (line.size() >= kPPDMaximumLineLength) {
                throw PPDSyntaxException(lineNumber, "Line exceeds 255 characters");
            }
        }
        if (!IsBlankLine(line)) {
            content = line;
            StripCRLF(content);
            if (content.size() < 2) {
                throw PPDSyntaxException(lineNumber, "Line too short");
            }
            if (content[0] != '*') {
                throw PPDSyntaxException(lineNumber, "Invalid statement, missing preceding '*'");
            }
            if (content[1] != '%') {
                PPDStatement statement = ParsePPDStatement(line, 1, reader);
                parsed[statement.MainKeyword()].push_back(std::move(statement));
            }
        }
        if (!complete) {
            return;  // that was the last line, without a line end
        }
    }
}

const PPDStatement& PPDFile::Get(const std::string& mainKeyword) const
{
    const auto found = statements_.find(mainKeyword);
    if (found == statements_.end() || found->second.empty()) {
        throw PPDKeywordNotFoundException("Unknown main keyword");
    }
    return found->second.back();
}

bool PPDFile::TryGet(const std::string& mainKeyword, PPDStatement& statement) const
{
    const auto found = statements_.find(mainKeyword);
    if (found == statements_.end() || found->second.empty()) {
        statement = PPDStatement();
        return false;
    }
    statement = found->second.back();
    return true;
}

std::vector<PPDStatement> PPDFile::GetAll(const std::string& mainKeyword) const
{
    const auto found = statements_.find(mainKeyword);
    if (found == statements_.end()) {
        return {};
    }
    return std::vector<PPDStatement>(found->second.rbegin(), found->second.rend());
}

bool PPDFile::Contains(const std::string& mainKeyword) const { return Count(mainKeyword) != 0; }

size_t PPDFile::Count(const std::string& mainKeyword) const
{
    const auto found = statements_.find(mainKeyword);
    return found == statements_.end() ? 0 : found->second.size();
}

PPDFile::Iterator::Iterator(Map::const_iterator keyword, Map::const_iterator end) : keyword_(keyword), end_(end)
{
    // Keywords are only created with a statement, so no list is empty.
    remaining_ = keyword_ != end_ ? keyword_->second.size() : 0;
}

PPDFile::Iterator::value_type PPDFile::Iterator::operator*() const
{
    return value_type(keyword_->first, keyword_->second[remaining_ - 1]);
}

PPDFile::Iterator& PPDFile::Iterator::operator++()
{
    if (--remaining_ == 0) {
        ++keyword_;
        remaining_ = keyword_ != end_ ? keyword_->second.size() : 0;
    }
    return *this;
}

PPDFile::Iterator PPDFile::Iterator::operator++(int)
{
    Iterator before = *this;
    ++*this;
    return before;
}

bool PPDFile::Iterator::operator==(const Iterator& other) const
{
    return keyword_ == other.keyword_ && remaining_ == other.remaining_;
}

PPDStatement ParsePPDStatement(const std::string& line, size_t position, PPDLineReader& reader)
{
    const int32_t lineNumber = reader.LineNumber();
    size_t end = position;
    while (end < line.size() && IsMainKeywordCharacter(line[end])) {
        ++end;
    }
    if (end == position) {
        throw PPDSyntaxException(lineNumber, "No main keyword");
    }
    if (end - position > kMaximumMainKeywordLength) {
        throw PPDSyntaxException(lineNumber, "Main keyword exceeds 40 characters");
    }
    std::string mainKeyword = line.substr(position, end - position);

    position = SkipBlanks(line, end);
    if (AtLineEnd(line, position)) {
        return PPDStatement(lineNumber, std::move(mainKeyword), "", "", PPDValue());
    }

    if (line[position] == ':') {
        const size_t valueStart = SkipBlanks(line, position + 1);
        PPDValue value = valueStart >= line.size()
                             ? PPDValue(PPDValueType::String, "")
                             : ParsePPDValue(line, valueStart, reader, mainKeyword.front() == '?');
        return PPDStatement(reader.LineNumber(), std::move(mainKeyword), "", "", std::move(value));
    }

    const size_t colon = line.find(':', position);
    if (colon == std::string::npos) {
        throw PPDSyntaxException(lineNumber, "Syntax error parsing option keyword");
    }
    std::string optionKeyword = line.substr(position, colon - position);
    std::string translation;
    const size_t slash = optionKeyword.find('/');
    if (slash != std::string::npos) {
        translation = optionKeyword.substr(slash + 1);
        optionKeyword.resize(slash);
    }
    const size_t valueStart = SkipBlanks(line, colon + 1);
    if (AtTextEnd(line, valueStart)) {
        throw PPDSyntaxException(lineNumber, "Unexpected end of line looking for value");
    }
    PPDValue value = ParsePPDValue(line, valueStart, reader, true);
    return PPDStatement(reader.LineNumber(), std::move(mainKeyword), std::move(optionKeyword), std::move(translation),
                        std::move(value));
}

PPDValue ParsePPDValue(const std::string& line, size_t position, PPDLineReader& reader, bool quotedIsInvocation)
{
    const int32_t lineNumber = reader.LineNumber();
    if (position >= line.size()) {
        return PPDValue(PPDValueType::String, "");
    }
    if (line[position] == '"') {
        const size_t close = line.find('"', position + 1);
        if (close != std::string::npos) {
            std::string text = line.substr(position + 1, close - position - 1);
            if (quotedIsInvocation) {
                return PPDValue(PPDValueType::Invocation, std::move(text));
            }
            try {
                return PPDValue(PPDValueType::Quoted, DecodeHexSubstrings(text));
            } catch (const std::invalid_argument& e) {
                throw PPDSyntaxException(lineNumber, e.what());
            }
        }
        if (!quotedIsInvocation) {
            throw PPDSyntaxException(lineNumber, "Unexpected end of line encountered while parsing quoted value");
        }
        std::string text = line.substr(position + 1);
        ReadInvocationContinuation(reader, lineNumber, text);
        return PPDValue(PPDValueType::Invocation, std::move(text));
    }
    if (line[position] == '^') {
        size_t end = position + 1;
        while (end < line.size() && IsPrintable(line[end])) {
            ++end;
        }
        return PPDValue(PPDValueType::Symbol, line.substr(position, end - position));
    }
    size_t end = line.size();
    while (end > position && IsWhiteSpace(line[end - 1])) {
        --end;
    }
    return PPDValue(PPDValueType::String, line.substr(position, end - position));
}

std::string DecodeHexSubstrings(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    size_t position = 0;
    for (;;) {
        const size_t open = text.find('<', position);
        if (open == std::string_view::npos) {
            decoded.append(text.substr(position));
            return decoded;
        }
        const size_t close = text.find('>', open + 1);
        if (close == std::string_view::npos) {
            throw std::invalid_argument("Unterminated hex string");
        }
        decoded.append(text.substr(position, open - position));
        decoded += DecodeHexPairs(text.substr(open + 1, close - open - 1));
        position = close + 1;
    }
}

std::string DecodeHexPairs(std::string_view digits)
{
    if (digits.size() % 2 != 0) {
        throw std::invalid_argument("Hex string is not multiple of 2 characters");
    }
    std::string bytes;
    bytes.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        bytes.push_back(static_cast<char>(ParseHexDigit(digits[i]) * 16 + ParseHexDigit(digits[i + 1])));
    }
    return bytes;
}

int ParseHexDigit(char digit)
{
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'A' && digit <= 'F') {
        return digit - 'A' + 10;
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    throw std::invalid_argument("Not hexadecimal character");
}

bool IsBlankLine(std::string_view line)
{
    for (char c : line) {
        if (!IsWhiteSpace(c)) {
            return false;
        }
    }
    return true;
}

void StripCRLF(std::string& line)
{
    if (EndsWithCRLF(line)) {
        line.resize(line.size() - 2);
    }
}

}  // namespace Kelpwood
