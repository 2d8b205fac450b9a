// ZOLC command templates: a command's text in which each placeholder stands for one value.
//
// Placeholder grammar (searched left to right, each match resuming after the previous):
//     [+] letter-run [ * | $ | /N ]
//   letter-run  one lower-case letter a-z repeated (the longest run of that same letter;
//               "abc" is three placeholders, "aab" two); the letter itself means nothing
//   +           forced sign, only directly before the run (of "++a" only the last '+')
//   *           binary: the value's last L-1 bytes, big-endian (two's complement)
//   $           upper-case hexadecimal in L-1 characters
//   /N          strings and byte buffers cut to N characters (0 = no limit); integers refuse it
// Every lower-case letter belongs to a placeholder; everything else is literal text.
// L, the placeholder's length, counts the whole placeholder: sign, letters and suffix.
//
// Decimal integers are zero-filled to L characters; with '+' a signed value >= 0 gets a
// '+' and the zeros go after the sign (-12 in "+ddd" -> "-012"); without it they go in
// front of everything (-5 in "bbb" -> "0-5"). A number wider than L keeps its leading
// characters (12345 in "aaaa" -> "1234"); so does a hexadecimal one (0x1F in "e$" -> "1").
//
//   ZOLCCommands::FormatCommand(out, "AX;+bbb,+ddd,+ff", 5, -12, 0);   // AX;+005,-012,+00
//
// Plain framing (the utility; the filter has a second one): '{', the command, "|}", LF.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/exception.h"

namespace Kelpwood {

// A template that cannot be filled with the values given.
class CommandException : public Exception {
public:
    explicit CommandException(const std::string& message) : Exception(message) {}
};

namespace ZOLCCommands {

// One value for one placeholder. Format writes the value as the placeholder (the whole
// match, sign and suffix included) asks and returns true when the stream has not failed.
class Argument {
public:
    virtual bool Format(std::ostream& out, std::string_view placeholder) const = 0;
    virtual ~Argument() = default;
};

using ArgumentList = std::vector<std::shared_ptr<Argument>>;

class IntegerArgument : public Argument {
public:
    explicit IntegerArgument(int32_t value) : value_(value) {}
    bool Format(std::ostream& out, std::string_view placeholder) const override;

private:
    int32_t value_;
};

class UIntegerArgument : public Argument {
public:
    explicit UIntegerArgument(uint32_t value) : value_(value) {}
    bool Format(std::ostream& out, std::string_view placeholder) const override;

private:
    uint32_t value_;
};

class USmallIntegerArgument : public Argument {
public:
    explicit USmallIntegerArgument(uint8_t value) : value_(value) {}
    bool Format(std::ostream& out, std::string_view placeholder) const override;

private:
    uint8_t value_;
};

class ULargeIntegerArgument : public Argument {
public:
    explicit ULargeIntegerArgument(uint64_t value) : value_(value) {}
    bool Format(std::ostream& out, std::string_view placeholder) const override;

private:
    uint64_t value_;
};

// A minus sign and zeros: "-0" must reach the printer as written, not as "+0".
// Zeros: L-1, one fewer for a '*' or '$' placeholder longer than 2 ("+bbb" -> "-000",
// "bb$" -> "-0", "a" -> "-").
class NegativeZeroArgument : public Argument {
public:
    NegativeZeroArgument() = default;
    bool Format(std::ostream& out, std::string_view placeholder) const override;
};

// The text cut to the placeholder's limit; an empty text writes nothing.
class StringArgument : public Argument {
public:
    explicit StringArgument(std::string value) : value_(std::move(value)) {}
    bool Format(std::ostream& out, std::string_view placeholder) const override;

private:
    std::string value_;
};

// Raw bytes cut to the placeholder's limit (0 or beyond the size: all of them).
class BufferArgument : public Argument {
public:
    explicit BufferArgument(std::vector<uint8_t> value) : value_(std::move(value)) {}
    bool Format(std::ostream& out, std::string_view placeholder) const override;

private:
    std::vector<uint8_t> value_;
};

// Exactly one byte, whatever the placeholder's length.
class CharacterArgument : public Argument {
public:
    explicit CharacterArgument(char value) : value_(value) {}
    bool Format(std::ostream& out, std::string_view placeholder) const override;

private:
    char value_;
};

// Marker value: pass it where a signed field must read "-0".
struct NegativeZero {};

// The argument class follows the value's static type; other integer widths have no
// form here on purpose (build USmallIntegerArgument / ULargeIntegerArgument directly).
std::shared_ptr<Argument> MakeArgument(int32_t value);
std::shared_ptr<Argument> MakeArgument(uint32_t value);
std::shared_ptr<Argument> MakeArgument(const std::string& value);
std::shared_ptr<Argument> MakeArgument(std::string&& value);
std::shared_ptr<Argument> MakeArgument(const char* value);
std::shared_ptr<Argument> MakeArgument(const std::vector<uint8_t>& value);
std::shared_ptr<Argument> MakeArgument(std::vector<uint8_t>&& value);
std::shared_ptr<Argument> MakeArgument(char value);
std::shared_ptr<Argument> MakeArgument(NegativeZero value);

// Fills the template with one argument per placeholder, in order, and writes it.
// Throws CommandException "Wrong number of arguments for command: " + template (before
// writing anything) when the counts differ, and "Unsupported format" for an integer in
// a "/N" placeholder or a binary placeholder wider than the value's bytes plus one (what
// precedes that placeholder has been written). Returns false when the stream failed;
// a failed argument ends the writing.
bool FormatCommand(std::ostream& out, const std::string& commandTemplate, const ArgumentList& arguments);

template <typename... Values>
    requires(!(sizeof...(Values) == 1 && (std::is_same_v<std::remove_cvref_t<Values>, ArgumentList> && ...)))
bool FormatCommand(std::ostream& out, const std::string& commandTemplate, Values&&... values)
{
    return FormatCommand(out, commandTemplate, ArgumentList{MakeArgument(std::forward<Values>(values))...});
}

// The limit of a placeholder: the number after '/', else its length L; 0 means none.
// A number beyond 32 bits saturates (it can only mean "everything").
uint32_t PlaceholderLimit(std::string_view placeholder);

// The integer rendering of a placeholder (see the grammar above), for values of 4, 1,
// 4 and 8 bytes.
std::string FormatIntegerField(std::string_view placeholder, int32_t value);
std::string FormatIntegerField(std::string_view placeholder, uint8_t value);
std::string FormatIntegerField(std::string_view placeholder, uint32_t value);
std::string FormatIntegerField(std::string_view placeholder, uint64_t value);

// The largest value a placeholder renders in full, the measure callers check a value
// against before they send it (the formatter itself cuts what is wider):
//   decimal       as many nines as it has digit places; a sign mark takes one place,
//                 for the signed values that always show their sign there ("aaaa" 9999,
//                 "+bbb" 999 either way of the sign)
//   hexadecimal   16^(L-1) - 1 ("e$" 15)         binary   256^(L-1) - 1 ("aa*" 65535)
//   limited /N    N, the most characters or bytes it writes ("w/512" 512); "/0" no limit
// Saturates at UINT64_MAX, which also stands for "no limit".
uint64_t FieldMaximum(std::string_view placeholder);

// Start and length of each placeholder of a template, in order.
struct PlaceholderSpan {
    size_t start;
    size_t length;
};
std::vector<PlaceholderSpan> FindPlaceholders(std::string_view commandTemplate);

}  // namespace ZOLCCommands
}  // namespace Kelpwood
