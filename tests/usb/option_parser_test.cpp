#include "usb/option_parser.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct ScanCase {
    std::vector<std::string> words;  // argv, program name first
    std::string known;               // letters the callback accepts
    std::string valued;              // letters whose callback takes a value
    std::string seen;                // letters handed to the callback, in order
    std::vector<std::string> values; // values taken, in order
    int index;                       // Index() after Parse
    std::string error;               // runtime error text, empty for none
};

TEST(OptionParserTest, ScansWords)
{
    const std::vector<ScanCase> cases = {
        {{"prog", "-a", "-b", "file"}, "ab", "", "ab", {}, 3, ""},
        {{"prog", "-o", "out.txt", "file"}, "o", "o", "o", {"out.txt"}, 3, ""},
        {{"prog", "-o", "out.txt"}, "o", "o", "o", {"out.txt"}, 3, ""},
        {{"prog", "-o"}, "o", "o", "o", {}, 1, "Missing argument to -o"},
        {{"prog", "--long", "x"}, "", "", "", {}, 2, ""},
        {{"prog", "--"}, "", "", "", {}, 2, ""},
        {{"prog", "-x"}, "a", "", "x", {}, 1, "Unknown argument: -x"},
        {{"prog"}, "", "", "", {}, 1, ""},
        {{"prog", "file", "-a"}, "a", "", "", {}, 1, ""},
        // Only the second character counts: -ab is the option a.
        {{"prog", "-ab", "x"}, "a", "", "a", {}, 2, ""},
        // An empty word is an operand; a lone "-" passes NUL.
        {{"prog", "", "-a"}, "a", "", "", {}, 1, ""},
        {{"prog", "-", "x"}, std::string(1, '\0'), "", std::string(1, '\0'), {}, 2, ""},
        // A value that looks like an option is still the value.
        {{"prog", "-o", "-a", "-a", "end"}, "oa", "o", "oa", {"-a"}, 4, ""},
        {{"prog", "-o", "v1", "-o", "v2"}, "o", "o", "oo", {"v1", "v2"}, 5, ""},
    };
    for (const ScanCase& c : cases) {
        std::vector<const char*> argv;
        for (const std::string& word : c.words)
            argv.push_back(word.c_str());
        Kelpwood::OptionParser parser(static_cast<int>(argv.size()), argv.data());
        std::string seen;
        std::vector<std::string> values;
        std::string error;
        try {
            parser.Parse([&](char letter) {
                seen.push_back(letter);
                if (c.known.find(letter) == std::string::npos)
                    return false;
                if (c.valued.find(letter) != std::string::npos)
                    values.push_back(parser.Value());
                return true;
            });
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        const std::string label = ::testing::PrintToString(c.words);
        EXPECT_EQ(seen, c.seen) << label;
        EXPECT_EQ(values, c.values) << label;
        EXPECT_EQ(parser.Index(), c.index) << label;
        EXPECT_EQ(error, c.error) << label;
    }
}

}  // namespace
