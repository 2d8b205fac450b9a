// The IEEE 1284 device ID: the answer's length bytes, the field parser, the make and model.
#include "usb/device_id.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Tests the IEEE 1284 device ID helpers. Answer builds a raw answer of two length bytes (high,
// then low) and the text, zero-padded to `size` when that is larger. The three tests pass such
// answers, or plain ID strings, to DeviceIDFromAnswer, ParseDeviceID and MakeAndModelFromDeviceID
// and compare each result with the expected text or field map. Each case carries a label that is
// printed when it fails.
Bytes Answer(uint8_t high, uint8_t low, const std::string& text, size_t size = 0)
{
    // Reserved first: appending to a two-byte vector trips a false -Warray-bounds in
    // g++ 12's Release build.
    Bytes bytes;
    bytes.reserve(2 + text.size());
    bytes.push_back(high);
    bytes.push_back(low);
    bytes.insert(bytes.end(), text.begin(), text.end());
    // Padding happens only when `size` exceeds the bytes built so far, so a `size` of 0 leaves the
    // answer as long as its text.
    if (size > bytes.size())
        bytes.resize(size, 0);
    return bytes;
}

TEST(DeviceIDTest, ReadsTheAnswer)
{
    struct Case {
        const char* name;
        Bytes answer;
        std::string id;
    };
    // The id is 18 bytes, so the first case's length 20 is those 18 plus the two length bytes, and
    // the trailing "junk" falls outside it.
    const std::string id = "MFG:KORVANE;MDL:X;";
    const std::vector<Case> cases = {
        {"length counts its own two bytes", Answer(0, 20, id + "junk", 1024), id},
        {"length 0", Answer(0, 0, "MFG:A;", 1024), ""},
        {"length 1 is used as it stands", Answer(0, 1, "MFG:A;", 1024), "M"},
        {"length 2 is the empty text", Answer(0, 2, "MFG:A;", 1024), ""},
        {"NUL ends the text before the length", Answer(0, 40, std::string("MFG:A\0MDL:B", 11), 1024), "MFG:A"},
        // A high length byte of 0x80 or more is no negative length.
        {"high byte 0xFF", Answer(0xFF, 0xFF, "MFG:A;", 1024), "MFG:A;"},
        {"high byte 0x80, length past the answer", Answer(0x80, 0x00, std::string(1022, 'x')),
         std::string(1022, 'x')},
        {"length larger than the text that arrived", Answer(0x01, 0x00, "abc"), "abc"},
        {"answer of one byte", Bytes{0x00}, ""},
        {"empty answer", Bytes{}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Kelpwood::DeviceIDFromAnswer(c.answer.data(), c.answer.size()), c.id) << c.name;
}

TEST(DeviceIDTest, ParsesFields)
{
    using Map = std::unordered_map<std::string, std::string>;
    // For a repeated key, the first value is kept (MDL stays "B C"). A field without a colon gets
    // an empty value, the value starts after the first colon only, and keys are neither trimmed
    // nor case-folded.
    const std::vector<std::pair<std::string, Map>> cases = {
        {"MFG:A;MDL:B C;MDL:X;CMD", {{"MFG", "A"}, {"MDL", "B C"}, {"CMD", ""}}},
        {"MFG:A;", {{"MFG", "A"}}},
        {"MFG:A;;MDL:B", {{"MFG", "A"}, {"", ""}, {"MDL", "B"}}},
        {"", {}},
        {";", {{"", ""}}},
        {"K:a:b; MDL :x", {{"K", "a:b"}, {" MDL ", "x"}}},
        {"mdl:lower;MDL:upper", {{"mdl", "lower"}, {"MDL", "upper"}}},
    };
    for (const auto& [text, fields] : cases)
        EXPECT_EQ(Kelpwood::ParseDeviceID(text), fields) << text;
}

TEST(DeviceIDTest, MakeAndModel)
{
    // MDL wins over MODEL whatever their order. A missing MFG becomes KORVANE and a missing model
    // "Barcode Printer", but an empty MDL stays empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"MFG:KORVANE;MDL:Label Printer ZOLC;", "KORVANE Label Printer ZOLC"},
        {"MFG:KORVANE;MODEL:LP-2;", "KORVANE LP-2"},
        {"MODEL:LP-2;MDL:LP-1;", "KORVANE LP-1"},
        {"MFG:KORVANE;MDL:;", "KORVANE "},
        {"MFG:KORVANE;", "KORVANE Barcode Printer"},
        {"", "KORVANE Barcode Printer"},
        {Kelpwood::FallbackDeviceID, "KORVANE Barcode Printer"},
    };
    for (const auto& [id, text] : cases)
        EXPECT_EQ(Kelpwood::MakeAndModelFromDeviceID(id), text) << id;
}

}  // namespace
