// Model texts as lookup keys, and names of new queues.
#include "usb/queue_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Kelpwood::TakenNames;

TEST(QueueNamesTest, NormaliseModelName)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"KORVANE Model X-1 (300dpi)", "korvanemodelx-1300dpi"},
        {"(KORVANE Label Printer ZOLC)", "korvanelabelprinterzolc"},
        {"\tA\nB\vC\fD\rE F", "abcdef"},
        {"caf\xc3\xa9 \x7f\x01Z", "cafz"},
        {"", ""},
        {"!#$%&'*+,-./:;<=>?@[\\]^_`{|}~", "!#$%&'*+,-./:;<=>?@[\\]^_`{|}~"},
    };
    for (const auto& [text, key] : cases)
        EXPECT_EQ(Kelpwood::NormaliseModelName(text), key) << text;
}

// printer-info: controls become blanks, bytes outside well-formed UTF-8 are dropped.
TEST(QueueNamesTest, PrintableText)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"KORVANE Label Printer ZOLC", "KORVANE Label Printer ZOLC"},
        {"", ""},
        {"A\nB\rC\tD", "A B C D"},
        {"Evil\x1b]0;pwned\x07", "Evil ]0;pwned "},
        {std::string("nul\0del\x7f", 8), "nul del "},
        // A C1 control (U+0085, a line break to some readers) is one blank, not two.
        {"a\xc2\x85" "b", "a b"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x96\xa8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x96\xa8"},
        {"A\xff" "B\x80" "C\xc3", "ABC"},
        // Overlong "/", a surrogate, past U+10FFFF: dropped byte by byte, the ASCII after kept.
        {"\xc0\xafx\xed\xa0\x80y\xf4\x90\x80\x80z", "xyz"},
        {"\xe2\x82(", "("},
    };
    for (const auto& [text, printable] : cases)
        EXPECT_EQ(Kelpwood::PrintableText(text), printable) << printable;
}

TEST(QueueNamesTest, SanitiseQueueName)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"KORVANE Model X-1/300", "KORVANE_Model_X-1_300"},
        {"KORVANE Label Printer ZOLC", "KORVANE_Label_Printer_ZOLC"},
        {"a#b_c\td\xc3\xa9\x7f", "a_b_c_d___"},
        // Characters CUPS refuses in a queue name.
        {"say \"hi\" it's a\\b?", "say__hi__it_s_a_b_"},
        {"keep-these.:@+=,;!~()[]{}", "keep-these.:@+=,;!~()[]{}"},
        {std::string(300, 'm'), std::string(Kelpwood::MaxQueueNameBase, 'm')},
    };
    for (const auto& [text, name] : cases)
        EXPECT_EQ(Kelpwood::SanitiseQueueName(text), name) << text;
}

TEST(QueueNamesTest, ChooseQueueName)
{
    TakenNames taken;
    EXPECT_EQ(Kelpwood::ChooseQueueName("KORVANE LP", taken), "KORVANE_LP");
    // Names compare without regard to case, as CUPS compares them.
    taken.insert("korvane_lp");
    EXPECT_EQ(Kelpwood::ChooseQueueName("KORVANE LP", taken), "KORVANE_LP_2");
    taken.insert("KORVANE_LP_2");
    taken.insert("KORVANE_LP_3");
    EXPECT_EQ(Kelpwood::ChooseQueueName("KORVANE LP", taken), "KORVANE_LP_4");
    for (int k = 4; k <= 98; ++k)
        taken.insert("KORVANE_LP_" + std::to_string(k));
    EXPECT_EQ(Kelpwood::ChooseQueueName("KORVANE LP", taken), "KORVANE_LP_99");
    // 99 names in all: KORVANE_LP_100 is never tried.
    taken.insert("Korvane_Lp_99");
    EXPECT_EQ(Kelpwood::ChooseQueueName("KORVANE LP", taken), std::nullopt);
    // The longest base still leaves room for "_99" within CUPS's 127 bytes.
    TakenNames longTaken = {std::string(Kelpwood::MaxQueueNameBase, 'q')};
    EXPECT_EQ(Kelpwood::ChooseQueueName(std::string(200, 'q'), longTaken)->size(), Kelpwood::MaxQueueNameBase + 2);
}

TEST(QueueNamesTest, CaseInsensitiveOrder)
{
    const Kelpwood::CaseInsensitiveLess less;
    EXPECT_FALSE(less("Label", "label"));
    EXPECT_FALSE(less("label", "LABEL"));
    EXPECT_TRUE(less("label", "labels"));
    EXPECT_TRUE(less("A", "b"));
    EXPECT_TRUE(less("a", "B"));
}

}  // namespace
