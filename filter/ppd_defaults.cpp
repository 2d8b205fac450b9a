#include "filter/ppd_defaults.h"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "filter/filter.h"
#include "filter/option_store.h"
#include "filter/ppd_file.h"

namespace Kelpwood {

namespace {

constexpr std::string_view kDefaultPrefix = "Default";
constexpr std::string_view kParamCustomPrefix = "ParamCustom";

const std::unordered_map<std::string, CustomParameterType>& CustomParameterTypes()
{
    static const std::unordered_map<std::string, CustomParameterType> types = {
        {"curve", CustomParameterType::Curve},       {"int", CustomParameterType::Int},
        {"invcurve", CustomParameterType::InvCurve}, {"passcode", CustomParameterType::Passcode},
        {"password", CustomParameterType::Password}, {"points", CustomParameterType::Points},
        {"real", CustomParameterType::Real},         {"string", CustomParameterType::String},
    };
    return types;
}

bool HasRealLimits(CustomParameterType type)
{
    return type == CustomParameterType::Curve || type == CustomParameterType::InvCurve ||
           type == CustomParameterType::Points || type == CustomParameterType::Real;
}

// "%f" for reals, "%d" for whole numbers.
std::string FormatLimit(const std::variant<int32_t, double>& limit)
{
    return std::visit([](auto value) { return std::to_string(value); }, limit);
}

// Calls action(X, statement) for the string-valued statements whose main keyword is
// prefix + X (X not empty), in the model's order (the last one in the file first), so
// what a statement sets replaces what the statements after it in the file set; action
// returns whether the statement was used.
template <typename Action>
bool ForEachPrefixedStatement(const PPDFile& ppd, std::string_view prefix, Action action)
{
    bool any = false;
    for (const auto& [keyword, statement] : ppd) {
        if (keyword.size() <= prefix.size() || !keyword.starts_with(prefix) ||
            statement.Value().Type() != PPDValueType::String) {
            continue;
        }
        if (action(keyword.substr(prefix.size()), statement)) {
            any = true;
        }
    }
    return any;
}

// Runs read(), a reading of option through one of the store's number conversions. The
// store raises the bare standard exception for a text that holds no number; the job is
// told which option and what it held instead: FilterException "Invalid value for
// <option>: <text>", the text as the job wrote it ("Custom." included). Numbers out of
// range never come here: each reader clamps them as it documents.
template <typename Read>
auto ReadNumber(const OptionStore& options, const std::string& option, Read read) -> decltype(read())
{
    try {
        return read();
    } catch (const std::invalid_argument&) {
        const std::string form = options.IsCustom(option) ? "Custom." : "";
        throw FilterException("Invalid value for " + option + ": " + form + options.GetString(option, ""));
    }
}

int32_t Clamp(int32_t value, int32_t minimum, int32_t maximum)
{
    if (value < minimum) {
        return minimum;
    }
    if (value > maximum) {
        return maximum;
    }
    return value;
}

}  // namespace

bool LoadPPDDefaults(OptionStore& options, const PPDFile& ppd)
{
    return ForEachPrefixedStatement(ppd, kDefaultPrefix, [&options](const std::string& option, const PPDStatement& statement) {
        options.Set(option, statement.Value().Text());
        return true;
    });
}

bool LoadPPDCustomLimits(OptionStore& options, const PPDFile& ppd)
{
    return ForEachPrefixedStatement(
        ppd, kParamCustomPrefix, [&options](const std::string& option, const PPDStatement& statement) {
            CustomParameter parameter;
            if (!ParseParamCustomValue(statement.Value().Text(), parameter)) {
                return false;
            }
            options.Set(CustomLimitName(option, false), FormatLimit(parameter.minimum));
            options.Set(CustomLimitName(option, true), FormatLimit(parameter.maximum));
            return true;
        });
}

// Reads the minimum and then the maximum as numbers of type T; each is stored as soon
// as it was read, so a missing maximum still leaves the minimum in the parameter.
namespace {
template <typename T>
bool ReadLimits(std::istream& in, CustomParameter& parameter)
{
    T minimum{};
    if (!(in >> minimum)) {
        return false;
    }
    parameter.minimum = minimum;
    T maximum{};
    if (!(in >> maximum)) {
        return false;
    }
    parameter.maximum = maximum;
    return true;
}
}  // namespace

bool ParseParamCustomValue(const std::string& text, CustomParameter& parameter)
{
    std::istringstream in(text);
    if (!(in >> parameter.order)) {
        return false;
    }
    std::string word;
    if (!(in >> word)) {
        return false;
    }
    const auto found = CustomParameterTypes().find(word);
    if (found == CustomParameterTypes().end()) {
        return false;
    }
    parameter.type = found->second;
    return HasRealLimits(parameter.type) ? ReadLimits<double>(in, parameter) : ReadLimits<int32_t>(in, parameter);
}

std::string CustomLimitName(const std::string& option, bool maximum)
{
    // CUPS option text cannot put an unescaped blank into a name.
    return "PPD " + option + (maximum ? ".Maximum" : ".Minimum");
}

bool GetCustomRange(const OptionStore& options, const std::string& option, std::pair<int32_t, int32_t>& range)
{
    const std::string minimumName = CustomLimitName(option, false);
    const std::string maximumName = CustomLimitName(option, true);
    if (!options.Has(minimumName) || !options.Has(maximumName)) {
        return false;
    }
    // A limit beyond 32 bits ("*ParamCustomX ... int" cannot give one, a real type's "%f"
    // text can) is no usable range either.
    const auto readLimit = [&options](const std::string& name, int32_t& limit) {
        return ReadNumber(options, name, [&] {
            try {
                return options.TryGetInt(name, limit);
            } catch (const std::out_of_range&) {
                return false;
            }
        });
    };
    int32_t minimum = 0;
    int32_t maximum = 0;
    if (!readLimit(minimumName, minimum) || !readLimit(maximumName, maximum)) {
        return false;
    }
    range = {minimum, maximum};
    return true;
}

int32_t GetClampedInt(const OptionStore& options, const std::string& option, int32_t minimum, int32_t maximum,
                      int32_t defaultValue)
{
    int32_t value = defaultValue;
    if (options.Has(option)) {
        value = options.GetInt(option, defaultValue);
    }
    return Clamp(value, minimum, maximum);
}

int32_t GetClampedCustomInt(const OptionStore& options, const std::string& option, int32_t minimum,
                            int32_t maximum, int32_t defaultValue)
{
    if (!options.Has(option) || !options.IsCustom(option)) {
        return GetClampedInt(options, option, minimum, maximum, defaultValue);
    }
    // Scaled, rounded and clamped as a double: converting a double outside the integer
    // range (or not a number) to an integer would be undefined. A number beyond the
    // double's range reads as its infinity (or zero), so "Custom.1e400" is "Custom.inf".
    const double units = ReadNumber(options, option, [&] { return options.GetSaturatedDouble(option, 0.0); });
    const double tenths = std::round(units * 10.0);
    if (std::isnan(tenths)) {
        return Clamp(defaultValue, minimum, maximum);
    }
    if (tenths < static_cast<double>(minimum)) {
        return minimum;
    }
    if (tenths > static_cast<double>(maximum)) {
        return maximum;
    }
    return static_cast<int32_t>(tenths);
}

}  // namespace Kelpwood
