/*
 * Turns a command template and a list of typed values into printer command text. FindPlaceholders
 * splits the template into placeholder spans. FormatCommand checks that spans and arguments match
 * one for one, then writes each stretch of literal text followed by that argument's rendering of
 * its span. Integer arguments are wrapped in an IntegerValue and go through RenderInteger, which
 * picks binary, hexadecimal or decimal from the placeholder's last character. Strings and buffers
 * are cut with PlaceholderLimit, and FieldMaximum tells callers the largest value a placeholder
 * shows in full.
 */
#include "common/zolc_commands.h"

#include <algorithm>
#include <limits>

namespace Kelpwood {
namespace ZOLCCommands {

namespace {

// Only lower-case ASCII letters open a placeholder, so upper-case letters stay literal text.
bool IsLetter(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The forced-sign mark is part of the placeholder and counts toward its length L.
bool HasSignMark(std::string_view placeholder) { return !placeholder.empty() && placeholder.front() == '+'; }

bool EndsWith(std::string_view placeholder, char suffix)
{
    return !placeholder.empty() && placeholder.back() == suffix;
}

// Tests failbit and badbit only, so an eofbit alone does not count as failure.
bool StreamGood(const std::ostream& out) { return !out.fail(); }

bool Write(std::ostream& out, std::string_view text)
{
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return StreamGood(out);
}

// An integer as the renderer needs it: the magnitude and sign for decimal text, and the
// bit pattern that hexadecimal and binary forms show (two's complement for negatives,
// limited to the value's width).
struct IntegerValue {
    // Set only for signed values below zero; it selects the '-' sign in decimal.
    bool negative;
    uint64_t magnitude;
    // Signed32 keeps the low 32 bits, so -1 becomes 0xFFFFFFFF and shows as FF bytes or F digits.
    uint64_t bits;
    // The number of bytes the source type holds; RenderBinary refuses any wider field.
    unsigned widthBytes;
    // Only signed values can receive a '+' from the sign mark.
    bool isSigned;
};

std::string DecimalDigits(uint64_t magnitude)
{
    // Twenty places suffice, because the largest 64-bit value, 18446744073709551615, has twenty
    // digits.
    char digits[20];
    size_t count = 0;
    // Digits come out least significant first, which is why reverse_copy follows. The do-while
    // yields "0" for zero rather than an empty string.
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::string text(count, '0');
    std::reverse_copy(digits, digits + count, text.begin());
    return text;
}

std::string RenderBinary(std::string_view placeholder, const IntegerValue& value)
{
    // The trailing '*' takes one place, so "aa*" writes two bytes.
    const size_t count = placeholder.size() - 1;
    // Wider fields would need bytes the value does not have.
    if (count > value.widthBytes) {
        throw CommandException("Unsupported format");
    }
    std::string bytes(count, '\0');
    // Bytes are written most significant first: 0x1234 in "aa*" becomes 0x12 0x34, and an int32 of
    // -1 becomes FF FF.
    for (size_t i = 0; i < count; ++i) {
        const unsigned shift = static_cast<unsigned>(8 * (count - 1 - i));
        bytes[i] = static_cast<char>((value.bits >> shift) & 0xFF);
    }
    return bytes;
}

std::string RenderHexadecimal(std::string_view placeholder, const IntegerValue& value)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    uint64_t bits = value.bits;
    // Each new digit is prepended from the lowest nibble, and the do-while gives "0" for a zero
    // value.
    do {
        text.insert(text.begin(), kDigits[bits & 0xF]);
        bits >>= 4;
    } while (bits != 0);
    // The '$' takes one place, so "eee$" shows three digits and 0x1F becomes "01F".
    const size_t width = placeholder.size() - 1;
    if (text.size() < width) {
        text.insert(0, width - text.size(), '0');
    } else {
        text.resize(width);  // the leading characters survive
    }
    return text;
}

std::string RenderDecimal(std::string_view placeholder, const IntegerValue& value)
{
    // Decimal fields use the full length with the sign mark included, so "+ddd" renders as four
    // characters.
    const size_t width = placeholder.size();
    std::string sign;
    if (value.negative) {
        sign = "-";
    } else if (value.isSigned && HasSignMark(placeholder)) {
        sign = "+";
    }
    const std::string digits = DecimalDigits(value.magnitude);
    std::string text;
    // When sign and digits fill or overflow the field, no zeros are added and the excess is cut
    // from the right.
    if (sign.size() + digits.size() >= width) {
        text = sign + digits;
        text.resize(width);  // the leading characters survive
    } else {
        const std::string zeros(width - sign.size() - digits.size(), '0');
        // For example, 7 (signed) in "+ddd" gives "+007", and -7 in "dddd" gives "00-7".
        text = HasSignMark(placeholder) ? sign + zeros + digits : zeros + sign + digits;
    }
    return text;
}

std::string RenderInteger(std::string_view placeholder, const IntegerValue& value)
{
    // Integers have no length-limited form, so any "/N" placeholder is an error rather than a cut.
    if (placeholder.find('/') != std::string_view::npos) {
        throw CommandException("Unsupported format");
    }
    // FindPlaceholders never yields an empty placeholder; one passed in directly renders as
    // nothing.
    if (placeholder.empty()) {
        return std::string();
    }
    // The suffix decides the form. Anything without '*' or '$', with or without a leading '+', is
    // decimal.
    if (EndsWith(placeholder, '*')) {
        return RenderBinary(placeholder, value);
    }
    if (EndsWith(placeholder, '$')) {
        return RenderHexadecimal(placeholder, value);
    }
    return RenderDecimal(placeholder, value);
}

IntegerValue Signed32(int32_t value)
{
    const bool negative = value < 0;
    // Widening to int64 before negating keeps INT32_MIN valid: its magnitude, 2147483648, does not
    // fit in an int32.
    const uint64_t magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(static_cast<int64_t>(value))
                                        : static_cast<uint64_t>(value);
    return {negative, magnitude, static_cast<uint32_t>(value), 4, true};
}

// An unsigned value is never negative and never gets a '+', and its bit pattern is the value
// itself.
IntegerValue Unsigned(uint64_t value, unsigned widthBytes) { return {false, value, value, widthBytes, false}; }

}  // namespace

std::vector<PlaceholderSpan> FindPlaceholders(std::string_view text)
{
    // The leftmost-first matches of the expression \+?(([a-z])\2*)(\*|\$|/[0-9]+)?,
    // scanned by hand: one pass, no backtracking, no recursion on long runs.
    std::vector<PlaceholderSpan> spans;
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        size_t start;
        // A run starts at a letter or at a '+' directly before one. A lone '+', or any other
        // character, is literal text.
        if (IsLetter(text[i])) {
            start = i;
        } else if (text[i] == '+' && i + 1 < size && IsLetter(text[i + 1])) {
            start = i;
            ++i;
        } else {
            ++i;
            continue;
        }
        const char letter = text[i];
        // Only repeats of the first letter extend the run, so "abba" yields "a", "bb" and "a".
        while (i < size && text[i] == letter) {
            ++i;
        }
        // At most one suffix is taken. A '/' counts only when a digit follows, so "a/x" ends the
        // placeholder at "a".
        if (i < size && (text[i] == '*' || text[i] == '$')) {
            ++i;
        } else if (i + 1 < size && text[i] == '/' && IsDigit(text[i + 1])) {
            i += 2;
            while (i < size && IsDigit(text[i])) {
                ++i;
            }
        }
        // Every span holds at least one letter, so no span is empty and the scan always advances.
        spans.push_back({start, i - start});
    }
    return spans;
}

uint32_t PlaceholderLimit(std::string_view placeholder)
{
    // Without a '/', the limit is the length L itself, so "sss" cuts a string to three characters.
    const size_t slash = placeholder.find('/');
    if (slash == std::string_view::npos) {
        return static_cast<uint32_t>(std::min<size_t>(placeholder.size(), std::numeric_limits<uint32_t>::max()));
    }
    uint64_t limit = 0;
    // Digits are read up to the first non-digit. The check after each step saturates long before
    // 64 bits could overflow.
    for (size_t i = slash + 1; i < placeholder.size() && IsDigit(placeholder[i]); ++i) {
        limit = limit * 10 + static_cast<uint64_t>(placeholder[i] - '0');
        if (limit > std::numeric_limits<uint32_t>::max()) {
            return std::numeric_limits<uint32_t>::max();
        }
    }
    return static_cast<uint32_t>(limit);
}

uint64_t FieldMaximum(std::string_view placeholder)
{
    constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();
    if (placeholder.find('/') != std::string_view::npos) {
        const uint32_t limit = PlaceholderLimit(placeholder);
        // "/0" means unlimited and is reported with the same saturated value.
        return limit == 0 ? kNoLimit : limit;
    }
    uint64_t base = 10;
    size_t places = placeholder.size();
    // After the suffix is dropped, a binary field holds one byte per place and a hexadecimal field
    // one nibble; a decimal sign mark also takes a place.
    if (EndsWith(placeholder, '*') || EndsWith(placeholder, '$')) {
        base = EndsWith(placeholder, '*') ? 256 : 16;
        places = placeholder.size() - 1;
    } else if (HasSignMark(placeholder)) {
        places = placeholder.size() - 1;
    }
    // base^places - 1, saturating.
    uint64_t largest = 0;
    for (size_t i = 0; i < places; ++i) {
        // This returns before largest * base + base - 1 would pass 2^64-1, so the nine-byte field
        // "aaaaaaaaa*" saturates.
        if (largest > (kNoLimit - (base - 1)) / base) {
            return kNoLimit;
        }
        // For "aa*": 255 after the first place, then 255*256+255 = 65535.
        largest = largest * base + (base - 1);
    }
    return largest;
}

std::string FormatIntegerField(std::string_view placeholder, int32_t value)
{
    return RenderInteger(placeholder, Signed32(value));
}

std::string FormatIntegerField(std::string_view placeholder, uint8_t value)
{
    return RenderInteger(placeholder, Unsigned(value, 1));
}

std::string FormatIntegerField(std::string_view placeholder, uint32_t value)
{
    return RenderInteger(placeholder, Unsigned(value, 4));
}

std::string FormatIntegerField(std::string_view placeholder, uint64_t value)
{
    return RenderInteger(placeholder, Unsigned(value, 8));
}

bool IntegerArgument::Format(std::ostream& out, std::string_view placeholder) const
{
    // An "Unsupported format" exception from the renderer propagates before any character of this
    // field is written.
    return Write(out, FormatIntegerField(placeholder, value_));
}

bool UIntegerArgument::Format(std::ostream& out, std::string_view placeholder) const
{
    return Write(out, FormatIntegerField(placeholder, value_));
}

bool USmallIntegerArgument::Format(std::ostream& out, std::string_view placeholder) const
{
    return Write(out, FormatIntegerField(placeholder, value_));
}

bool ULargeIntegerArgument::Format(std::ostream& out, std::string_view placeholder) const
{
    return Write(out, FormatIntegerField(placeholder, value_));
}

bool NegativeZeroArgument::Format(std::ostream& out, std::string_view placeholder) const
{
    // Returning false for an empty placeholder makes FormatCommand stop writing.
    if (placeholder.empty()) {
        return false;
    }
    size_t zeros = placeholder.size() - 1;
    // Only fields longer than two drop a zero for the suffix, so "a$" still gives "-0".
    if (zeros > 1 && (EndsWith(placeholder, '*') || EndsWith(placeholder, '$'))) {
        --zeros;
    }
    out.put('-');
    for (size_t i = 0; i < zeros; ++i) {
        out.put('0');
    }
    return StreamGood(out);
}

bool StringArgument::Format(std::ostream& out, std::string_view placeholder) const
{
    const uint32_t limit = PlaceholderLimit(placeholder);
    // A limit of 0 comes from a "/0" placeholder; a plain placeholder limits the text to its own
    // length.
    if (limit == 0) {
        return Write(out, value_);
    }
    if (value_.empty()) {
        return true;
    }
    // substr stops at the end of the string, so a limit above the size writes the whole text.
    return Write(out, std::string_view(value_).substr(0, limit));
}

bool BufferArgument::Format(std::ostream& out, std::string_view placeholder) const
{
    if (value_.empty()) {
        return true;
    }
    size_t limit = PlaceholderLimit(placeholder);
    // The clamp keeps the write inside the buffer, and "/0" writes every byte.
    if (limit == 0 || limit > value_.size()) {
        limit = value_.size();
    }
    out.write(reinterpret_cast<const char*>(value_.data()), static_cast<std::streamsize>(limit));
    return StreamGood(out);
}

bool CharacterArgument::Format(std::ostream& out, std::string_view /*placeholder*/) const
{
    // The placeholder's length is ignored, so "ccc" still writes one byte.
    out.put(value_);
    return StreamGood(out);
}

std::shared_ptr<Argument> MakeArgument(int32_t value) { return std::make_shared<IntegerArgument>(value); }
std::shared_ptr<Argument> MakeArgument(uint32_t value) { return std::make_shared<UIntegerArgument>(value); }
std::shared_ptr<Argument> MakeArgument(const std::string& value) { return std::make_shared<StringArgument>(value); }
std::shared_ptr<Argument> MakeArgument(std::string&& value)
{
    return std::make_shared<StringArgument>(std::move(value));
}
std::shared_ptr<Argument> MakeArgument(const char* value)
{
    // A null pointer becomes an empty string, which then writes nothing.
    return std::make_shared<StringArgument>(value != nullptr ? std::string(value) : std::string());
}
std::shared_ptr<Argument> MakeArgument(const std::vector<uint8_t>& value)
{
    return std::make_shared<BufferArgument>(value);
}
std::shared_ptr<Argument> MakeArgument(std::vector<uint8_t>&& value)
{
    return std::make_shared<BufferArgument>(std::move(value));
}
std::shared_ptr<Argument> MakeArgument(char value) { return std::make_shared<CharacterArgument>(value); }
std::shared_ptr<Argument> MakeArgument(NegativeZero /*value*/) { return std::make_shared<NegativeZeroArgument>(); }

bool FormatCommand(std::ostream& out, const std::string& commandTemplate, const ArgumentList& arguments)
{
    const std::vector<PlaceholderSpan> spans = FindPlaceholders(commandTemplate);
    // The count check runs before any output, so a mismatched call leaves the stream untouched.
    if (spans.size() != arguments.size()) {
        throw CommandException("Wrong number of arguments for command: " + commandTemplate);
    }
    for (const auto& argument : arguments) {
        // Null arguments are rejected in a separate pass, also before anything is written.
        if (!argument) {
            throw CommandException("Missing argument for command: " + commandTemplate);
        }
    }
    const std::string_view text(commandTemplate);
    size_t pos = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
        // This writes the literal text since the previous placeholder. On a failed stream the
        // write does nothing, and the final check reports the failure.
        Write(out, text.substr(pos, spans[i].start - pos));
        // If an argument throws, the text written before it stays in the stream.
        if (!arguments[i]->Format(out, text.substr(spans[i].start, spans[i].length))) {
            break;
        }
        pos = spans[i].start + spans[i].length;
    }
    // After a failed argument the stream takes nothing more; the tail goes nowhere.
    if (StreamGood(out)) {
        Write(out, text.substr(pos));
    }
    return StreamGood(out);
}

}  // namespace ZOLCCommands
}  // namespace Kelpwood
