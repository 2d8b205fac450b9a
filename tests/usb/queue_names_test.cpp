// Model texts as lookup keys, and names of new queues.
#include "usb/queue_names.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <utility>
#include <vector>

#include "common/exception.h"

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
    std::vector<std::pair<int, std::string>> reports;
    const Kelpwood::QueueLog log = [&](int priority, const std::string& message) {
        reports.emplace_back(priority, message);
    };
    TakenNames taken;
    EXPECT_EQ(Kelpwood::ChooseQueueName("KORVANE LP", taken, log), "KORVANE_LP");
    // Names compare without regard to case, as CUPS compares them.
    taken.insert("korvane_lp");
    EXPECT_EQ(Kelpwood::ChooseQueueName("KORVANE LP", taken, log), "KORVANE_LP_2");
    taken.insert("KORVANE_LP_2");
    taken.insert("KORVANE_LP_3");
    EXPECT_EQ(Kelpwood::ChooseQueueName("KORVANE LP", taken, log), "KORVANE_LP_4");
    for (int k = 4; k <= 98; ++k)
        taken.insert("KORVANE_LP_" + std::to_string(k));
    EXPECT_EQ(Kelpwood::ChooseQueueName("KORVANE LP", taken, log), "KORVANE_LP_99");
    EXPECT_TRUE(reports.empty());
    taken.insert("Korvane_Lp_99");
    try {
        Kelpwood::ChooseQueueName("KORVANE LP", taken, log);
        ADD_FAILURE() << "no exception";
    } catch (const Kelpwood::Exception& e) {
        EXPECT_STREQ(e.what(), "Unable to generate a printer name");
    }
    EXPECT_EQ(reports, (std::vector<std::pair<int, std::string>>{
                           {LOG_CRIT, "There are a lot of printers on this system with similar names. Consider "
                                      "removing some."}}));
    // The longest base still leaves room for "_99" within CUPS's 127 bytes.
    TakenNames longTaken = {std::string(Kelpwood::MaxQueueNameBase, 'q')};
    EXPECT_EQ(Kelpwood::ChooseQueueName(std::string(200, 'q'), longTaken, log).size(), Kelpwood::MaxQueueNameBase + 2);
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
