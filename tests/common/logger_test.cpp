#include "common/byte_order.h"
#include "common/exception.h"
#include "common/logger.h"
#include "common/version.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace Kelpwood;

namespace {

// Restores the built-in prefixes and standard error after each test.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { Logger::SetStream(&captured); }
    void TearDown() override
    {
        Logger::SetPrefixes("Debug", "Info", "Warning", "Error", "Critical");
        Logger::SetStream(&std::cerr);
    }
    std::ostringstream captured;
};

TEST_F(LoggerTest, LineFormWithBuiltInAndCupsPrefixes)
{
    Logger::Error() << "x" << std::endl;
    Logger::Debug() << "d" << std::endl;
    Logger::Critical() << "c" << std::endl;
    EXPECT_EQ(captured.str(), "Error: x\nDebug: d\nCritical: c\n");

    captured.str("");
    Logger::SetPrefixes("DEBUG", "INFO", "WARNING", "ERROR", "CRIT");
    Logger::Error() << "x" << std::endl;
    Logger::Warning() << "w" << std::endl;
    Logger::Info() << "i" << std::endl;
    Logger::Critical() << "c" << std::endl;
    EXPECT_EQ(captured.str(), "ERROR: x\nWARNING: w\nINFO: i\nCRIT: c\n");
}

TEST_F(LoggerTest, EmptyPrefixWritesBareText)
{
    Logger::SetPrefixes("DEBUG", "", "WARNING", "ERROR", "CRIT");
    Logger::Info() << "bare" << std::endl;
    EXPECT_EQ(captured.str(), "bare\n");
}

TEST_F(LoggerTest, NullStreamDiscardsEverything)
{
    Logger::SetStream(nullptr);
    Logger::Error() << "lost" << 42 << std::endl;
    Logger::Info() << "lost too" << std::endl;
    EXPECT_EQ(captured.str(), "");
}

// Whole lines with the levels' prefixes, handed to the stream in one write.
TEST_F(LoggerTest, LinesInOneWrite)
{
    struct CountingBuffer : std::stringbuf {
        int writes = 0;
        std::streamsize xsputn(const char* s, std::streamsize n) override
        {
            ++writes;
            return std::stringbuf::xsputn(s, n);
        }
    } buffer;
    std::ostream out(&buffer);
    Logger::SetStream(&out);
    Logger::SetPrefixes("DEBUG", "", "WARNING", "ERROR", "CRIT");
    std::string lines;
    Logger::AppendLine(lines, Logger::Level::Debug, "Read 4096 bytes...");
    Logger::AppendLine(lines, Logger::Level::Info, "bare");
    Logger::AppendLine(lines, Logger::Level::Critical, "c");
    EXPECT_EQ(buffer.writes, 0);
    Logger::Write(lines);
    EXPECT_EQ(buffer.str(), "DEBUG: Read 4096 bytes...\nbare\nCRIT: c\n");
    EXPECT_EQ(buffer.writes, 1);
}

// Control bytes and bytes outside well-formed UTF-8 are written as \xNN; nothing else
// changes. The forms that are not UTF-8 are those RFC 3629 excludes.
TEST(LogSafe, OnePrintableLine)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"", ""},
        {"a\nPAGE: 1 1\r\n", "a\\x0aPAGE: 1 1\\x0d\\x0a"},
        {std::string("nul\0tab\tdel\x7f", 12), "nul\\x00tab\\x09del\\x7f"},
        {"\x1b]0;pwned\x07", "\\x1b]0;pwned\\x07"},
        {"back\\slash \\x41", "back\\slash \\x41"},
        // Valid sequences of two, three and four bytes, the largest code point included.
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x96\xa8 \xf4\x8f\xbf\xbf", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x96\xa8 \xf4\x8f\xbf\xbf"},
        // A lone continuation byte, bytes never used, a cut sequence before ASCII and at the end.
        {"\x80x\xffy\xfe", "\\x80x\\xffy\\xfe"},
        {"\xc3(\xe2\x82", "\\xc3(\\xe2\\x82"},
        // Overlong forms, a surrogate, a code point past U+10FFFF.
        {"\xc0\xaf\xe0\x80\xaf\xf0\x80\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf\\xf0\\x80\\x80\\xaf"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        // C1 controls (U+0080-U+009F) are well-formed, but a terminal or a log viewer may
        // act on them (U+0085 is a line break, U+009B starts an escape): their bytes too.
        {"a\xc2\x85" "b\xc2\x9b" "c\xc2\xa0", "a\\xc2\\x85b\\xc2\\x9bc\xc2\xa0"},
    };
    for (const auto& [text, safe] : cases)
        EXPECT_EQ(LogSafe(text), safe) << safe;
}

TEST(Exceptions, MessageAndHierarchy)
{
    const std::string withNewline = "line one\nline two";
    EXPECT_STREQ(Exception(withNewline).what(), withNewline.c_str());
    EXPECT_STREQ(Exception("").what(), "");
    try {
        throw IOException("Unable to write to output");
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Unable to write to output");
    }
    try {
        throw InternalInconsistencyException("cannot happen");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "cannot happen");
    }
    Exception copy = IOException("copied");
    EXPECT_STREQ(copy.what(), "copied");
}

TEST(Version, IsTwoPointZeroNine) { EXPECT_EQ(VersionString, "2.09"); }

TEST(ByteOrder, ProbeMatchesTheHost)
{
    const uint32_t word = 0x01020304;
    unsigned char first;
    std::memcpy(&first, &word, 1);
    EXPECT_EQ(IsBigEndian(), first == 1);
    EXPECT_EQ(IsBigEndian(), IsBigEndian());
}

TEST(ByteOrder, ConversionsFromBytesInMemory)
{
    const unsigned char bytes[4] = {0x00, 0x00, 0x01, 0x02};
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    // Reading 00 00 01 02 as big-endian data gives 258 on any host.
    EXPECT_EQ(FromBigEndian(value), 258u);
    EXPECT_EQ(FromLittleEndian(value), 0x02010000u);
    EXPECT_EQ(FromByteOrder(1, value), 258u);
    EXPECT_EQ(FromByteOrder(0, value), 0x02010000u);
    EXPECT_EQ(FromByteOrder(7, value), 0x02010000u);

    const unsigned char half[2] = {0x12, 0x34};
    uint16_t h;
    std::memcpy(&h, half, 2);
    EXPECT_EQ(FromBigEndian(h), 0x1234);
    EXPECT_EQ(FromLittleEndian(h), 0x3412);
    EXPECT_EQ(SwapBytes(uint16_t{0xABCD}), 0xCDAB);
    EXPECT_EQ(SwapBytes(uint32_t{0x11223344}), 0x44332211u);
}

TEST(ByteOrder, FloatsAreSwappedAsRawBits)
{
    // 1.5f is 3F C0 00 00 in IEEE 754.
    const unsigned char big[4] = {0x3F, 0xC0, 0x00, 0x00};
    const unsigned char little[4] = {0x00, 0x00, 0xC0, 0x3F};
    float b, l;
    std::memcpy(&b, big, 4);
    std::memcpy(&l, little, 4);
    EXPECT_EQ(FromBigEndian(b), 1.5f);
    EXPECT_EQ(FromLittleEndian(l), 1.5f);
    EXPECT_EQ(FromByteOrder(1, b), 1.5f);
    EXPECT_EQ(FromByteOrder(0, l), 1.5f);
}

}  // namespace
