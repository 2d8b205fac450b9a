// PPD default choices and custom-option limits, copied into the job's options before
// the job's own option text is parsed (so job options win over PPD defaults), and the
// readers of limited integers built on them.
//
//   *DefaultPrintSpeed: 4                          -> option PrintSpeed = "4"
//   *ParamCustomLabelGap Gap: 1 int 20 200          -> limits of LabelGap: 20 .. 200
//   *ParamCustomFeedAdjustment Value: 1 real -5 5   -> "-5.000000" .. "5.000000", which
//                                                     GetCustomRange never accepts
// Only string values count ("*DefaultX: "Y"" is ignored). The model is walked in its own
// order, the last statement of a keyword first, and each usable statement replaces what
// came before it in that walk: of several statements for one option, the first usable
// one in the file wins.
//
// The limits live in the option store under names that no CUPS option text can spell
// (CustomLimitName: a blank separates them from the option), so a job cannot widen the
// range of a fine adjustment by sending "FeedAdjustment.Maximum=9999".
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace Kelpwood {

class OptionStore;
class PPDFile;

// The PPD's custom parameter types; the limits of curve, invcurve, points and real are
// reals, the others whole numbers.
enum class CustomParameterType : int32_t {
    Curve = 0,
    Int = 1,
    InvCurve = 2,
    Passcode = 3,
    Password = 4,
    Points = 5,
    Real = 6,
    String = 7,
};

struct CustomParameter {
    int32_t order = 0;
    CustomParameterType type = CustomParameterType::Curve;
    std::variant<int32_t, double> minimum;
    std::variant<int32_t, double> maximum;
};

// Sets option X from every "*DefaultX: value" statement. True when anything was set.
bool LoadPPDDefaults(OptionStore& options, const PPDFile& ppd);

// Sets the limits of option X from every "*ParamCustomX <param>: <order> <type> <min>
// <max>" statement that parses (all parameters of one option share the two limits):
// "%f" for the real types, "%d" for the others. True when any pair was set.
bool LoadPPDCustomLimits(OptionStore& options, const PPDFile& ppd);

// Reads "<order> <type> <min> <max>" (white-space separated, the type word
// case-sensitive, anything after the maximum ignored). True when all four were read;
// the record holds what was read up to a failure.
bool ParseParamCustomValue(const std::string& text, CustomParameter& parameter);

// The option name under which the loader keeps a limit of option X.
std::string CustomLimitName(const std::string& option, bool maximum);

// The PPD's limits of option X when both are whole numbers within 32 bits; otherwise
// false and range untouched (so the real types' "%f" limits, "-5.000000", never give
// one, nor does "-10000000000.000000"). A limit text that holds no number throws
// FilterException "Invalid value for <limit name>: <text>"; the loader never stores one.
bool GetCustomRange(const OptionStore& options, const std::string& option, std::pair<int32_t, int32_t>& range);

// The option as a whole number (the default when absent or unreadable), clamped to
// [minimum, maximum].
int32_t GetClampedInt(const OptionStore& options, const std::string& option, int32_t minimum, int32_t maximum,
                      int32_t defaultValue);

// Like GetClampedInt, but a value given in the "Custom." form is in whole units and is
// returned in tenths: multiplied by 10, rounded half away from zero and clamped in
// floating point (not-a-number gives the default, then clamped; infinities and huge
// values give the range ends, also those beyond the double's range such as "1e400"; one
// too small for a double, "1e-320", is 0 before clamping). A Custom text that holds no
// number throws FilterException "Invalid value for LabelGap: Custom.abc"; one with
// characters after its number counts as 0.
int32_t GetClampedCustomInt(const OptionStore& options, const std::string& option, int32_t minimum,
                            int32_t maximum, int32_t defaultValue);

}  // namespace Kelpwood
