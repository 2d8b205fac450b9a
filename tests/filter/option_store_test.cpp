/*
 * Tests OptionStore, which parses CUPS-style "name=value" option text into named string values and
 * reads them back as strings, booleans, integers and floating-point numbers. Parsing handles
 * backslash escapes, "no" prefixes on flags and the "Custom." prefix, which marks a name as custom
 * and strips the prefix from the value. The getters return the caller's fallback for absent names.
 * Some getters also fall back for trailing text, while others let conversion exceptions through.
 * The store has value semantics, and Serialise writes it back as escaped option text.
 */
#include "filter/option_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

using Kelpwood::OptionStore;

// One parse case: the option text, the values it must produce, and the names that must not exist
// afterwards.
struct ParseCase {
    std::string text;
    std::map<std::string, std::string> values;  // options the text must set
    std::vector<std::string> absent;            // names it must not set
};

TEST(OptionStoreTest, ParsesOptionText)
{
    // A bare word is a flag set to "True", and a "no" prefix sets the rest of the word to "False",
    // as "notify" shows. The text is split at the last unescaped "=", so "a=b=c" names "a=b". A
    // flag keeps its backslashes, but a value loses them. A trailing backslash drops that option,
    // and a later duplicate replaces the earlier one.
    const ParseCase cases[] = {
        {"Duplex=DuplexTumble PrintOnBackOnly", {{"Duplex", "DuplexTumble"}, {"PrintOnBackOnly", "True"}}, {}},
        {"noDuplex", {{"Duplex", "False"}}, {"noDuplex"}},
        {"no", {{"no", "True"}}, {""}},
        {"notify", {{"tify", "False"}}, {"notify"}},
        {"Title=My\\ Label", {{"Title", "My Label"}}, {"Label"}},
        {"a\\=b=c", {{"a\\=b", "c"}}, {"a", "a=b"}},
        {"a=b=c", {{"a=b", "c"}}, {"a"}},
        {"v=x\\\\y", {{"v", "xy"}}, {}},
        {"a=b\\", {}, {"a"}},
        {"a=1 b=2\\", {{"a", "1"}}, {"b"}},
        {"x\\ y", {{"x\\ y", "True"}}, {"x", "y"}},  // a flag keeps its backslashes
        {"q=\"quoted\"", {{"q", "\"quoted\""}}, {}},
        {"e=", {{"e", ""}}, {}},
        {"Copies=1 Copies=2", {{"Copies", "2"}}, {}},
    };
    for (const ParseCase& c : cases) {
        const OptionStore store(c.text);
        for (const auto& [name, value] : c.values) {
            EXPECT_TRUE(store.Has(name)) << c.text << ": " << name;
            // "<absent>" as the fallback makes a missing option easy to tell apart from an empty
            // value.
            EXPECT_EQ(store.GetString(name, "<absent>"), value) << c.text << ": " << name;
            EXPECT_FALSE(store.IsCustom(name)) << c.text << ": " << name;
        }
        for (const std::string& name : c.absent)
            EXPECT_FALSE(store.Has(name)) << c.text << ": " << name;
    }
}

TEST(OptionStoreTest, CustomValues)
{
    OptionStore store;
    store.Set("LabelGap", "20");
    EXPECT_FALSE(store.IsCustom("LabelGap"));

    // "Custom." is stripped from the stored value and the name is marked custom. Set alone never
    // marks a name custom.
    store.ParseOptions("RFIDUserMemData=Custom.12AB LabelGap=Custom.2.5");
    EXPECT_EQ(store.GetString("RFIDUserMemData", ""), "12AB");
    EXPECT_TRUE(store.IsCustom("RFIDUserMemData"));
    EXPECT_EQ(store.GetString("LabelGap", ""), "2.5");
    EXPECT_TRUE(store.IsCustom("LabelGap"));

    // A later plain value replaces the text; the name stays custom.
    store.ParseOptions("LabelGap=25");
    // Once a name is custom, a later plain value or Set keeps the mark; only Erase clears it.
    EXPECT_EQ(store.GetString("LabelGap", ""), "25");
    EXPECT_TRUE(store.IsCustom("LabelGap"));
    store.Set("LabelGap", "30");
    EXPECT_TRUE(store.IsCustom("LabelGap"));

    store.Erase("LabelGap");
    EXPECT_FALSE(store.Has("LabelGap"));
    EXPECT_FALSE(store.IsCustom("LabelGap"));

    // Custom without a value still marks the name; erasing an absent name is harmless.
    store.Erase("Missing");
    // "Custom." with nothing after it stores an empty string, so the getter returns "" and not its
    // fallback.
    store.ParseOptions("Empty=Custom.");
    EXPECT_TRUE(store.IsCustom("Empty"));
    EXPECT_EQ(store.GetString("Empty", "default"), "");
}

TEST(OptionStoreTest, IsAValue)
{
    // Copies are independent, including the custom marks, and a moved-to store keeps the changes
    // made before the move.
    OptionStore original("a=1 b=Custom.2");
    OptionStore copy = original;
    copy.Set("a", "changed");
    copy.Erase("b");
    EXPECT_EQ(original.GetString("a", ""), "1");
    EXPECT_TRUE(original.IsCustom("b"));
    OptionStore moved = std::move(copy);
    EXPECT_EQ(moved.GetString("a", ""), "changed");
    EXPECT_FALSE(moved.Has("b"));
}

TEST(OptionStoreTest, GetBool)
{
    // Only the exact words True, true, Enabled, enabled and their False and Disabled forms count.
    // Anything else, including "TRUE", "1" and "", gives the fallback; -1 marks those cases.
    const std::pair<std::string, int> cases[] = {
        {"True", 1}, {"true", 1}, {"Enabled", 1}, {"enabled", 1},
        {"False", 0}, {"false", 0}, {"Disabled", 0}, {"disabled", 0},
        {"TRUE", -1}, {"yes", -1}, {"1", -1}, {"", -1},
    };
    for (const auto& [text, expected] : cases) {
        OptionStore store;
        store.Set("o", text);
        for (bool fallback : {false, true}) {
            const bool want = expected < 0 ? fallback : expected == 1;
            EXPECT_EQ(store.GetBool("o", fallback), want) << text;
        }
    }
    EXPECT_TRUE(OptionStore().GetBool("absent", true));
}

TEST(OptionStoreTest, GetIntAndGetUnsignedFallBack)
{
    struct Case {
        std::string text;
        int64_t asInt;       // -999 means the default
        int64_t asUnsigned;  // -999 means the default
    };
    constexpr int64_t kDefault = -999;
    // Leading whitespace and "+" are accepted, but trailing text, decimals and hex fall back.
    // GetUnsigned keeps the low 32 bits of a 64-bit value: "-7" becomes 2^32 - 7 = 4294967289, and
    // "4294967296" becomes 0. A number beyond 64 bits falls back in both getters.
    const Case cases[] = {
        {"25", 25, 25},
        {" 25", 25, 25},
        {"+25", 25, 25},
        {"-7", -7, 4294967289},
        {"-1", -1, 4294967295},
        {"3", 3, 3},
        {"25mm", kDefault, kDefault},
        {"25 ", kDefault, kDefault},
        {"2.5", kDefault, kDefault},
        {"", kDefault, kDefault},
        {"abc", kDefault, kDefault},
        {"0x10", kDefault, kDefault},
        {"2147483647", 2147483647, 2147483647},
        {"2147483648", kDefault, 2147483648},
        {"-2147483649", kDefault, 2147483647},  // low 32 bits of the 64-bit value
        {"4294967296", kDefault, 0},
        {"9223372036854775808", kDefault, kDefault},
    };
    for (const Case& c : cases) {
        OptionStore store;
        store.Set("n", c.text);
        EXPECT_EQ(store.GetInt("n", 42), c.asInt == kDefault ? 42 : c.asInt) << c.text;
        EXPECT_EQ(store.GetUnsigned("n", 77), c.asUnsigned == kDefault ? 77u : c.asUnsigned) << c.text;
    }
    EXPECT_EQ(OptionStore().GetInt("absent", -5), -5);
    EXPECT_EQ(OptionStore().GetUnsigned("absent", 5u), 5u);
}

TEST(OptionStoreTest, GetDoubleLetsConversionErrorsPass)
{
    OptionStore store("a=2.5 b=2.5mm c=abc d= e=1e999 f=0x1p3 g=\\ 7");
    EXPECT_EQ(store.GetDouble("a", 9), 2.5);
    EXPECT_EQ(store.GetFloat("a", 9), 2.5f);
    // Trailing text after a number gives the fallback, but a text with no number, an empty value
    // or an overflow throws the conversion's exception.
    EXPECT_EQ(store.GetDouble("b", 9), 9);
    EXPECT_EQ(store.GetFloat("b", 9), 9);
    EXPECT_EQ(store.GetDouble("absent", 9), 9);
    EXPECT_EQ(store.GetDouble("f", 0), 8);
    EXPECT_EQ(store.GetDouble("g", 0), 7);
    EXPECT_THROW(store.GetDouble("c", 9), std::invalid_argument);
    EXPECT_THROW(store.GetDouble("d", 9), std::invalid_argument);
    EXPECT_THROW(store.GetDouble("e", 9), std::out_of_range);
    EXPECT_THROW(store.GetFloat("c", 9), std::invalid_argument);
    EXPECT_THROW(store.GetFloat("e", 9), std::out_of_range);
}

// A number a double cannot hold reads as its infinity (too large) or zero (too small), as
// strtod gives them; only a text without a number still throws.
TEST(OptionStoreTest, GetSaturatedDoubleReadsOutOfRangeNumbers)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;  // nullptr: absent
        double expected;
    };
    // Overflow reads as a signed infinity and underflow as a zero of the same sign. Trailing text
    // still gives the fallback 9.
    const Case cases[] = {
        {"1e400", inf},     {"-1e400", -inf},     {"0x1p99999", inf}, {"1e-320", 0.0},
        {"-1e-400", -0.0},  {"2.5", 2.5},         {"inf", inf},       {"\\ 7", 7.0},
        {"1e400mm", 9.0},   {"2.5mm", 9.0},       {nullptr, 9.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "absent");
        const OptionStore store(c.text != nullptr ? std::string("v=") + c.text : "");
        const double value = store.GetSaturatedDouble("v", 9.0);
        EXPECT_EQ(value, c.expected);
        // The signbit check is needed because -0.0 equals 0.0, so comparing values alone would not
        // catch a lost sign.
        EXPECT_EQ(std::signbit(value), std::signbit(c.expected));
    }
    // "e400" has an exponent but no digits, so it holds no number and throws.
    for (const char* text : {"v=abc", "v=", "v=e400"}) {
        EXPECT_THROW(OptionStore(text).GetSaturatedDouble("v", 9.0), std::invalid_argument) << text;
    }
}

TEST(OptionStoreTest, TryGetters)
{
    OptionStore store("i=12 j=12x k=abc l=99999999999 d=0.25 e=0.25x");
    int32_t i = -1;
    // On success the value is written; a trailing-text or absent value returns false and leaves
    // the output untouched. A text with no number, or a value out of range, throws instead.
    EXPECT_TRUE(store.TryGetInt("i", i));
    EXPECT_EQ(i, 12);
    i = -1;
    EXPECT_FALSE(store.TryGetInt("j", i));
    EXPECT_FALSE(store.TryGetInt("absent", i));
    EXPECT_EQ(i, -1);
    EXPECT_THROW(store.TryGetInt("k", i), std::invalid_argument);
    EXPECT_THROW(store.TryGetInt("l", i), std::out_of_range);

    double d = -1;
    EXPECT_TRUE(store.TryGetDouble("d", d));
    EXPECT_EQ(d, 0.25);
    d = -1;
    EXPECT_FALSE(store.TryGetDouble("e", d));
    EXPECT_FALSE(store.TryGetDouble("absent", d));
    EXPECT_EQ(d, -1);
    EXPECT_THROW(store.TryGetDouble("k", d), std::invalid_argument);
}

TEST(OptionStoreTest, SerialiseEscapesAndMarksCustom)
{
    OptionStore one;
    // Serialise escapes the quote, the newline and the non-ASCII byte, ends each option with a
    // space, and returns the stream it was given.
    one.Set("Title", "a\"b\n\xe9");
    std::ostringstream out;
    EXPECT_EQ(&one.Serialise(out), &out);
    EXPECT_EQ(out.str(), "Title=a\\\"b\\n\\xe9 ");

    OptionStore custom("Gap=Custom.2.5");
    std::ostringstream customOut;
    custom.Serialise(customOut);
    // A custom option is written back with its "Custom." prefix, and an empty store writes
    // nothing.
    EXPECT_EQ(customOut.str(), "Gap=Custom.2.5 ");

    std::ostringstream empty;
    OptionStore().Serialise(empty);
    EXPECT_EQ(empty.str(), "");
}

}  // namespace
