/*
 * Tests the stream buffers that read from and append to a byte vector, and ReadWholeStream. The
 * input buffer must deliver every byte, then report end of file. It must support absolute and
 * relative seeks for input, and refuse any seek that would land outside [0, size] or that asks for
 * output, leaving the position where it was. The output buffer appends after whatever the vector
 * already holds, with no flush needed. ReadWholeStream reads from the current position to the end,
 * whatever the length.
 */
#include "common/vector_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Kelpwood::BasicInputVectorStreamBuffer;
using Kelpwood::BasicOutputVectorStreamBuffer;
using Kelpwood::ReadWholeStream;

// The byte at i is (i * 7 + i / 256) & 0xFF, so the pattern does not repeat every 256 bytes. For
// example, byte 256 is (1792 + 1) & 0xFF = 1, not 0 like byte 0, so a read that skips or repeats a
// block shows up as a mismatch.
std::vector<uint8_t> Sequence(size_t size)
{
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<uint8_t>((i * 7 + i / 256) & 0xFF);
    }
    return data;
}

TEST(InputVectorStream, EmptyVectorIsAtEndAtOnce)
{
    const std::vector<uint8_t> empty;
    BasicInputVectorStreamBuffer buffer(empty);
    std::istream in(&buffer);
    // On an empty vector the very first get already returns eof and sets eofbit.
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
    EXPECT_TRUE(in.eof());
}

TEST(InputVectorStream, ReadsEveryByteThenEnds)
{
    const std::vector<uint8_t> data = Sequence(300);
    BasicInputVectorStreamBuffer buffer(data);
    std::istream in(&buffer);
    // istreambuf_iterator pulls bytes straight from the buffer, so this covers the read path
    // without formatted extraction.
    std::vector<uint8_t> read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(read, data);
    EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
}

TEST(InputVectorStream, SeeksAndTells)
{
    const std::vector<uint8_t> data = Sequence(10);
    BasicInputVectorStreamBuffer buffer(data);
    std::istream in(&buffer);

    in.seekg(0, std::ios::end);
    EXPECT_EQ(in.tellg(), std::streampos(10));
    in.seekg(4, std::ios::beg);
    EXPECT_EQ(in.tellg(), std::streampos(4));
    EXPECT_EQ(in.get(), data[4]);
    // After reading data[4] the position is 5, so stepping back 3 lands on 2.
    in.seekg(-3, std::ios::cur);
    EXPECT_EQ(in.tellg(), std::streampos(2));
    in.seekg(-1, std::ios::end);
    EXPECT_EQ(in.get(), data[9]);
    // The streampos overload is an absolute seek from the beginning.
    in.seekg(std::streampos(7));
    EXPECT_EQ(in.get(), data[7]);
}

// A seek outside the data, or one that is not for input alone, is refused and leaves
// the read position unchanged.
TEST(InputVectorStream, RefusesSeeksOutsideTheData)
{
    const std::vector<uint8_t> data = Sequence(10);
    BasicInputVectorStreamBuffer buffer(data);
    // streampos(-1) is the standard value pubseekoff and pubseekpos return when a seek fails.
    const std::streampos invalid(std::streamoff(-1));

    // Position 3 is the baseline that every refused seek below must leave untouched.
    ASSERT_EQ(buffer.pubseekoff(3, std::ios::beg, std::ios::in), std::streampos(3));
    struct Case {
        std::streamoff offset;
        std::ios::seekdir direction;
        std::ios::openmode mode;
    };
    // Relative to position 3 in 10 bytes: cur -4 gives -1, cur +8 gives 11, end +1 gives 11 and
    // end -11 gives -1. The streamoff extremes check that the sum cannot wrap into range. An
    // output or in|out mode is refused even at offset 0.
    const Case cases[] = {
        {-1, std::ios::beg, std::ios::in},
        {11, std::ios::beg, std::ios::in},
        {-4, std::ios::cur, std::ios::in},
        {8, std::ios::cur, std::ios::in},
        {1, std::ios::end, std::ios::in},
        {-11, std::ios::end, std::ios::in},
        {std::numeric_limits<std::streamoff>::max(), std::ios::cur, std::ios::in},
        {std::numeric_limits<std::streamoff>::min(), std::ios::cur, std::ios::in},
        {0, std::ios::beg, std::ios::out},
        {0, std::ios::beg, std::ios::in | std::ios::out},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(buffer.pubseekoff(c.offset, c.direction, c.mode), invalid) << c.offset;
        EXPECT_EQ(buffer.pubseekoff(0, std::ios::cur, std::ios::in), std::streampos(3));
    }
    EXPECT_EQ(buffer.pubseekpos(std::streampos(11), std::ios::in), invalid);
    EXPECT_EQ(buffer.pubseekoff(0, std::ios::cur, std::ios::in), std::streampos(3));
    // The end itself is a valid position: 3 + 7 = 10, one past the last byte.
    EXPECT_EQ(buffer.pubseekoff(7, std::ios::cur, std::ios::in), std::streampos(10));
    EXPECT_EQ(buffer.pubseekoff(-10, std::ios::end, std::ios::in), std::streampos(0));
}

TEST(InputVectorStream, FailedSeekThroughTheStreamSetsFailBit)
{
    const std::vector<uint8_t> data = Sequence(4);
    BasicInputVectorStreamBuffer buffer(data);
    std::istream in(&buffer);
    // When the buffer refuses a seek, std::istream turns the refusal into failbit.
    in.seekg(9);
    EXPECT_TRUE(in.fail());
}

TEST(OutputVectorStream, AppendsAfterExistingBytes)
{
    std::vector<uint8_t> target = {0x11};
    BasicOutputVectorStreamBuffer buffer(target);
    std::ostream out(&buffer);
    // Passing an explicit count makes write send the embedded NUL byte too.
    out.write("\x00\xFF", 2);
    out.put('z');
    EXPECT_TRUE(out.good());
    EXPECT_EQ(target, (std::vector<uint8_t>{0x11, 0x00, 0xFF, 'z'}));
}

TEST(OutputVectorStream, FormattedOutputNeedsNoFlush)
{
    std::vector<uint8_t> target;
    BasicOutputVectorStreamBuffer buffer(target);
    std::ostream out(&buffer);
    // The text reaches the vector with no flush, so the buffer must write straight into it rather
    // than hold a put area.
    out << "n=" << 42;
    EXPECT_EQ(std::string(target.begin(), target.end()), "n=42");
}

TEST(ReadWholeStream, ReadsAcrossBlockBoundaries)
{
    // The sizes sit just below, at and just above multiples of 1024, plus 0 and 1, so reads that
    // end exactly at or one byte past those sizes are covered.
    for (size_t size : {0u, 1u, 1023u, 1024u, 1025u, 2048u, 2500u}) {
        const std::vector<uint8_t> data = Sequence(size);
        BasicInputVectorStreamBuffer buffer(data);
        std::istream in(&buffer);
        EXPECT_EQ(ReadWholeStream(in), data) << size;
        // Reading everything must also leave eofbit set.
        EXPECT_TRUE(in.eof());
    }
}

TEST(ReadWholeStream, StartsAtTheCurrentPosition)
{
    std::istringstream in("abcdef");
    // The two gets consume "ab", so only the rest may be returned.
    in.get();
    in.get();
    const std::vector<uint8_t> rest = ReadWholeStream(in);
    EXPECT_EQ(std::string(rest.begin(), rest.end()), "cdef");
}

TEST(ReadWholeStream, FailedStreamGivesNothing)
{
    std::istringstream in("abc");
    // A stream already in the failed state yields an empty vector, not an exception.
    in.setstate(std::ios::failbit);
    EXPECT_TRUE(ReadWholeStream(in).empty());
}

}  // namespace
