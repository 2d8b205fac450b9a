/*
 * Parses a job's option text into name-value strings and reads them back as typed values.
 * ParseOptions splits the text at unescaped spaces into flags and name=value pairs. A value
 * beginning "Custom." is stored without that prefix, and its name is recorded as custom; Serialise
 * puts the prefix back when writing the store out. Every getter goes through Find and a whole-text
 * conversion, so a text with anything left after the number counts as absent. GetInt and
 * GetUnsigned turn a failed conversion into the default, while GetDouble, GetSaturatedDouble,
 * GetFloat and the TryGet methods let std::invalid_argument and std::out_of_range reach the
 * caller.
 */
#include "filter/option_store.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "common/escape.h"

namespace Kelpwood {
namespace {

const std::string kCustomPrefix = "Custom.";

// Runs a std::sto* conversion over the whole text. Returns false when characters are
// left over; lets the standard exceptions of a text without a number (or out of range)
// pass to the caller.
template <typename T, typename Convert>
bool ConvertWholeText(const std::string& text, Convert convert, T& value)
{
    // used counts the characters the conversion consumed: " 12" gives 12 because leading white
    // space is skipped, while "12 " and "12px" give false.
    size_t used = 0;
    const T converted = convert(text, &used);
    if (used != text.size())
        return false;
    value = converted;
    return true;
}

// The value of a whole-text conversion of text, or the default when text is null or
// characters are left over; the conversion's exceptions pass.
template <typename T, typename Convert>
T WholeTextOrDefault(const std::string* text, T defaultValue, Convert convert)
{
    T value{};
    if (!text || !ConvertWholeText(*text, convert, value))
        return defaultValue;
    return value;
}

// As ConvertWholeText, but a text without a number, or one out of the type's range, also gives
// false instead of throwing.
template <typename T, typename Convert>
bool ConvertWholeTextOrFail(const std::string& text, Convert convert, T& value)
{
    try {
        return ConvertWholeText(text, convert, value);
    } catch (const std::invalid_argument&) {
        return false;
    } catch (const std::out_of_range&) {
        return false;
    }
}

// Base 10 is fixed, so "010" reads as 10, and "0x10" stops after its "0" and then fails the
// whole-text check.
int ToInt(const std::string& s, size_t* used) { return std::stoi(s, used, 10); }
long long ToLongLong(const std::string& s, size_t* used) { return std::stoll(s, used, 10); }
double ToDouble(const std::string& s, size_t* used) { return std::stod(s, used); }
float ToFloat(const std::string& s, size_t* used) { return std::stof(s, used); }

// As std::stod, but a number out of the double's range gives what its infinity or its zero
// would: the infinity of its sign when too large, zero when too small (std::stod throws).
double ToSaturatedDouble(const std::string& s, size_t* used)
{
    const char* begin = s.c_str();
    char* end = nullptr;
    // errno is cleared first so that an ERANGE left by an earlier call is not taken for this
    // one's.
    errno = 0;
    double value = std::strtod(begin, &end);
    if (end == begin)
        throw std::invalid_argument("stod");
    // "1e400" gives +infinity, "-1e400" gives -infinity and "1e-400" gives zero; a text with no
    // number has already thrown std::invalid_argument, as std::stod would.
    if (errno == ERANGE)
        value = std::fabs(value) >= 1.0 ? std::copysign(HUGE_VAL, value) : std::copysign(0.0, value);
    *used = static_cast<size_t>(end - begin);
    return value;
}

// Drops every backslash between begin and end; the character that followed each one is kept.
std::string WithoutBackslashes(const std::string& text, size_t begin, size_t end)
{
    std::string out;
    out.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) {
        if (text[i] != '\\')
            out += text[i];
    }
    return out;
}

}  // namespace

OptionStore::OptionStore(const std::string& optionText) { ParseOptions(optionText); }

void OptionStore::ParseOptions(const std::string& text)
{
    constexpr size_t kNone = std::string::npos;
    size_t tokenStart = 0;
    size_t separator = kNone;
    bool escaped = false;
    // One position past the end closes the last token, as a space would.
    for (size_t pos = 0; pos <= text.size(); ++pos) {
        const bool atEnd = pos == text.size();
        // The character after a backslash is skipped here, so an escaped space, "=" or backslash
        // neither ends the token nor splits it.
        if (escaped) {
            escaped = false;
            continue;
        }
        const char c = atEnd ? ' ' : text[pos];
        if (c == '=') {
            separator = pos;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == ' ') {
            // A token without "=" is a flag: "nocollate" stores collate=False and "collate" stores
            // collate=True, while "no" alone is too short to negate and stores no=True.
            if (separator == kNone) {
                const std::string flag = text.substr(tokenStart, pos - tokenStart);
                if (flag.size() >= 3 && flag.compare(0, 2, "no") == 0)
                    values_[flag.substr(2)] = "False";
                else
                    values_[flag] = "True";
            } else {
                const std::string name = text.substr(tokenStart, separator - tokenStart);
                std::string value = WithoutBackslashes(text, separator + 1, pos);
                // "PageSize=Custom.4x6in" stores PageSize as "4x6in" and marks PageSize custom for
                // IsCustom and Serialise.
                if (value.compare(0, kCustomPrefix.size(), kCustomPrefix) == 0) {
                    values_[name] = value.substr(kCustomPrefix.size());
                    customNames_.insert(name);
                } else {
                    values_[name] = std::move(value);
                }
            }
            // Reset for the next token, which starts just after this space.
            separator = kNone;
            tokenStart = pos + 1;
        }
    }
}

// Leaves any custom mark on name as it is.
void OptionStore::Set(const std::string& name, const std::string& value) { values_[name] = value; }

// Within this file, only Erase clears a custom mark.
void OptionStore::Erase(const std::string& name)
{
    values_.erase(name);
    customNames_.erase(name);
}

bool OptionStore::Has(const std::string& name) const { return values_.count(name) != 0; }

bool OptionStore::IsCustom(const std::string& name) const { return customNames_.count(name) != 0; }

const std::string* OptionStore::Find(const std::string& name) const
{
    const auto it = values_.find(name);
    return it == values_.end() ? nullptr : &it->second;
}

std::string OptionStore::GetString(const std::string& name, const std::string& defaultValue) const
{
    const std::string* value = Find(name);
    return value ? *value : defaultValue;
}

// Only the eight spellings below count; "TRUE", "yes" or "1" give the default.
bool OptionStore::GetBool(const std::string& name, bool defaultValue) const
{
    const std::string* value = Find(name);
    if (!value)
        return defaultValue;
    if (*value == "True" || *value == "true" || *value == "Enabled" || *value == "enabled")
        return true;
    if (*value == "False" || *value == "false" || *value == "Disabled" || *value == "disabled")
        return false;
    return defaultValue;
}

int32_t OptionStore::GetInt(const std::string& name, int32_t defaultValue) const
{
    const std::string* text = Find(name);
    int value = 0;
    if (!text || !ConvertWholeTextOrFail(*text, ToInt, value))
        return defaultValue;
    return value;
}

uint32_t OptionStore::GetUnsigned(const std::string& name, uint32_t defaultValue) const
{
    const std::string* text = Find(name);
    long long value = 0;
    if (!text || !ConvertWholeTextOrFail(*text, ToLongLong, value))
        return defaultValue;
    // Keeps the low 32 bits, so "-1" reads as 4294967295.
    return static_cast<uint32_t>(static_cast<unsigned long long>(value));
}

// Unlike GetInt, a text that holds no number, or one out of range, throws here instead of giving
// the default.
double OptionStore::GetDouble(const std::string& name, double defaultValue) const
{
    return WholeTextOrDefault(Find(name), defaultValue, ToDouble);
}

double OptionStore::GetSaturatedDouble(const std::string& name, double defaultValue) const
{
    return WholeTextOrDefault(Find(name), defaultValue, ToSaturatedDouble);
}

float OptionStore::GetFloat(const std::string& name, float defaultValue) const
{
    return WholeTextOrDefault(Find(name), defaultValue, ToFloat);
}

// value is left untouched when this returns false; a text without a number throws.
bool OptionStore::TryGetInt(const std::string& name, int32_t& value) const
{
    const std::string* text = Find(name);
    int converted = 0;
    if (!text || !ConvertWholeText(*text, ToInt, converted))
        return false;
    value = converted;
    return true;
}

bool OptionStore::TryGetDouble(const std::string& name, double& value) const
{
    const std::string* text = Find(name);
    return text && ConvertWholeText(*text, ToDouble, value);
}

// Writes each pair as name=value followed by one space, with names and values passed through
// Escape and custom values preceded by "Custom.".
std::ostream& OptionStore::Serialise(std::ostream& out) const
{
    for (const auto& [name, value] : values_) {
        out << Escape(name) << '=';
        if (IsCustom(name))
            out << kCustomPrefix;
        out << Escape(value) << ' ';
    }
    return out;
}

}  // namespace Kelpwood
