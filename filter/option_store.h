// The job's options: option name -> option text, plus the names whose value came in the
// "Custom." form. Filled by the filter program from the PPD defaults (Set), the job
// arguments (Set) and the CUPS option text (ParseOptions), in that order, so job options
// win; each filter keeps its own copy and reads typed values through the getters.
//
// CUPS option text: tokens separated by single spaces; a backslash takes away the meaning
// of the next character (space, "=", backslash).
//   name=value          the name ends at the token's last unescaped "="; the name keeps its
//                       backslashes, the value loses every backslash
//   name=Custom.value   value without "Custom.", and the name becomes custom
//   flag / noflag       flag = "True"; a token of 3 or more characters starting "no" sets the
//                       rest to "False" ("noDuplex" -> Duplex=False, "notify" -> tify=False)
// A text whose last character is an unescaped backslash sets nothing for its last token.
//
// Getters fall back to the default when the name is absent. Numbers use a whole-text
// conversion (leading white space and a sign allowed, nothing left over):
//   GetInt, GetUnsigned   the default also for no number or out of range; GetUnsigned
//                         converts as signed 64-bit and keeps the low 32 bits ("-1" ->
//                         4294967295)
//   GetDouble, GetFloat,  the default (or false) for characters left over; a text that holds
//   TryGetInt,            no number or is out of range throws std::invalid_argument or
//   TryGetDouble          std::out_of_range, which the caller handles
//   GetSaturatedDouble    as GetDouble, but a number beyond the double's range reads as the
//                         infinity of its sign and one too small for it as zero ("1e400" ->
//                         inf, "-1e400" -> -inf, "1e-320" -> 0); only a text that holds no
//                         number throws
//   GetBool               "True" "true" "Enabled" "enabled" / "False" "false" "Disabled"
//                         "disabled"; anything else gives the default
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace Kelpwood {

class OptionStore {
public:
    OptionStore() = default;
    explicit OptionStore(const std::string& optionText);

    void ParseOptions(const std::string& optionText);

    // Sets the value; whether the name is custom does not change.
    void Set(const std::string& name, const std::string& value);
    // Removes the value and the custom mark.
    void Erase(const std::string& name);

    bool Has(const std::string& name) const;
    // A name stays custom once marked, even after a later plain value.
    bool IsCustom(const std::string& name) const;

    std::string GetString(const std::string& name, const std::string& defaultValue) const;
    bool GetBool(const std::string& name, bool defaultValue) const;
    int32_t GetInt(const std::string& name, int32_t defaultValue) const;
    uint32_t GetUnsigned(const std::string& name, uint32_t defaultValue) const;
    double GetDouble(const std::string& name, double defaultValue) const;
    double GetSaturatedDouble(const std::string& name, double defaultValue) const;
    float GetFloat(const std::string& name, float defaultValue) const;
    // False when absent or when characters are left over; else stores the value.
    bool TryGetInt(const std::string& name, int32_t& value) const;
    bool TryGetDouble(const std::string& name, double& value) const;

    // Every option as Escape(name) "=" ["Custom."] Escape(value) " ", in map order.
    std::ostream& Serialise(std::ostream& out) const;

private:
    const std::string* Find(const std::string& name) const;

    std::unordered_map<std::string, std::string> values_;
    std::unordered_set<std::string> customNames_;
};

}  // namespace Kelpwood
