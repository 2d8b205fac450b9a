// The MSB-first and LSB-first bit readers and writers.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "compression/bit_reader.h"
#include "compression/bit_writer.h"
#include "compression/exceptions.h"
#include "stream_helpers.h"

namespace {

using namespace PresslingTest;
using Pressling::BitSequence;

std::istringstream Input(const Bytes& bytes)
{
    // The bytes are handed over as a string through Str, so a NUL byte stays part of the input.
    return std::istringstream(Str(bytes));
}

uint32_t ReadField(Pressling::IBitReader& reader, unsigned count)
{
    // Starts from an empty sequence, so value holds only this read. Success and a length equal to
    // count are checked on every read.
    BitSequence field;
    EXPECT_TRUE(reader.ReadBits(count, field));
    EXPECT_EQ(field.length, count);
    return field.value;
}

TEST(StreamBitReader, ReadsLzwCodesMostSignificantBitFirst)
{
    auto in = Input({0x80, 0x40, 0x40});
    Pressling::StreamBitReader reader(in);
    // 0x80 0x40 0x40 is 100000000 then 100000001 in the top 18 bits, so 256 then 257.
    EXPECT_EQ(ReadField(reader, 9), 256u);
    EXPECT_EQ(ReadField(reader, 9), 257u);
}

TEST(StreamBitReader, ReadsThirtyTwoBitsAtOnce)
{
    auto in = Input({0xDE, 0xAD, 0xBE, 0xEF});
    Pressling::StreamBitReader reader(in);
    EXPECT_EQ(ReadField(reader, 32), 0xDEADBEEFu);
}

TEST(DeflateStreamBitReader, ReadsFieldsLeastSignificantBitFirst)
{
    auto in = Input({0x05});
    Pressling::DeflateStreamBitReader reader(in);
    // 0x05 read LSB first gives its low three bits, 101, which is 5.
    EXPECT_EQ(ReadField(reader, 3), 5u);

    auto in2 = Input({0x01});
    Pressling::DeflateStreamBitReader codeReader(in2);
    BitSequence code;
    // Each bit read for a Huffman code goes to the low end and shifts earlier bits up. A 1 then a
    // 0 from 0x01 give value 2 with length 2.
    EXPECT_TRUE(codeReader.ReadBit(code));
    EXPECT_TRUE(codeReader.ReadBit(code));
    EXPECT_EQ(code.value, 2u);
    EXPECT_EQ(code.length, 2u);
}

TEST(BitReaders, AppendingTwoFieldsDiffersFromOneWideFieldOnlyLsbFirst)
{
    auto in = Input({0xA5, 0xA5});
    Pressling::DeflateStreamBitReader lsb(in);
    BitSequence appended;
    // Read LSB first, 0xA5 gives 0101 (5) then 1010 (A). Appending puts the first field in the
    // high nibble, 0x5A, while one 8-bit field gives 0xA5.
    lsb.ReadBits(4, appended);
    lsb.ReadBits(4, appended);
    EXPECT_EQ(appended.value, 0x5Au);
    EXPECT_EQ(ReadField(lsb, 8), 0xA5u);

    auto in2 = Input({0xA5, 0xA5});
    Pressling::StreamBitReader msb(in2);
    BitSequence appendedMsb;
    // MSB first, 1010 then 0101 append to 0xA5, the same as one 8-bit read.
    msb.ReadBits(4, appendedMsb);
    msb.ReadBits(4, appendedMsb);
    EXPECT_EQ(appendedMsb.value, 0xA5u);
    EXPECT_EQ(ReadField(msb, 8), 0xA5u);
}

TEST(BitReaders, RefuseSequencesLongerThan32BitsBeforeReading)
{
    struct Case {
        bool lsb;
        const char* message;
    };
    for (const Case& c : {Case{false, "count too large"}, Case{true, "bit sequence has reached maximum length"}}) {
        auto in = Input({0xFF, 0x00});
        std::unique_ptr<Pressling::IBitReader> reader;
        if (c.lsb) {
            reader = std::make_unique<Pressling::DeflateStreamBitReader>(in);
        } else {
            reader = std::make_unique<Pressling::StreamBitReader>(in);
        }
        // 30 bits plus 3 more would exceed 32, so each reader throws its own out_of_range message
        // before touching the input.
        BitSequence full(0x3FFFFFFF, 30);
        try {
            reader->ReadBits(3, full);
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(full.length, 30u);
        EXPECT_EQ(ReadField(*reader, 8), 0xFFu);  // nothing was consumed
    }
}

TEST(BitReaders, ReadByteNeedsAByteBoundary)
{
    auto in = Input({0xE0, 0x42, 0x43});
    Pressling::StreamBitReader reader(in);
    // Leaves five bits of 0xE0 unread, so ReadByte is off a byte boundary.
    ReadField(reader, 3);
    uint8_t byte = 0;
    try {
        reader.ReadByte(byte);
        FAIL() << "no exception";
    } catch (const Pressling::IOException& e) {
        EXPECT_STREQ(e.what(), "Not aligned at byte boundary");
    }
    // Discards the rest of 0xE0, so the next whole byte is 0x42.
    reader.AlignToByte();
    ASSERT_TRUE(reader.ReadByte(byte));
    EXPECT_EQ(byte, 0x42);
    // Whole-byte reads take nothing more than they return.
    EXPECT_EQ(in.get(), 0x43);
    // 0x43 was taken directly from the stream, so the reader finds nothing and returns false.
    EXPECT_FALSE(reader.ReadByte(byte));
}

TEST(BitReaders, EndOfInputRaisesEachReadersMessage)
{
    struct Case {
        bool lsb;
        bool huffman;
        const char* message;
    };
    const Case cases[] = {
        {false, false, "Unexpected end of stream"},
        {true, false, "Unexpected end of stream encountered while reading bit sequence"},
        {true, true, "Unexpected end of stream encountered while reading Huffman code"},
    };
    for (const Case& c : cases) {
        auto in = Input({0x12});
        std::unique_ptr<Pressling::IBitReader> reader;
        if (c.lsb) {
            reader = std::make_unique<Pressling::DeflateStreamBitReader>(in);
        } else {
            reader = std::make_unique<Pressling::StreamBitReader>(in);
        }
        // Five bits plus alignment use up the only byte, so the next read hits the end of input.
        ReadField(*reader, 5);
        reader->AlignToByte();  // at the end: nothing left
        BitSequence field;
        try {
            if (c.huffman) {
                reader->ReadBit(field);
            } else {
                reader->ReadBits(2, field);
            }
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const Pressling::IOException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(StreamBitReader, ReportsFailureOnceTheStreamIsAtItsEnd)
{
    auto in = Input({0x12});
    in.get();
    // The first get takes 0x12, and the second finds nothing. A reader built on this stream
    // returns false instead of throwing.
    in.get();  // sets the end-of-file flag
    Pressling::StreamBitReader reader(in);
    EXPECT_TRUE(reader.AtEnd());
    BitSequence field;
    EXPECT_FALSE(reader.ReadBits(4, field));
}

TEST(StreamBitWriter, WritesMostSignificantBitFirst)
{
    std::ostringstream out;
    {
        Pressling::StreamBitWriter writer(out);
        // The same two 9-bit codes the reader decodes at the top of this file. The last six bits
        // are zero-filled when the writer is destroyed at the end of the block.
        writer.WriteBits(BitSequence(256, 9));
        writer.WriteBits(BitSequence(257, 9));
    }
    EXPECT_EQ(out.str(), Str({0x80, 0x40, 0x40}));
}

TEST(DeflateStreamBitWriter, PacksFieldsLsbFirstAndHuffmanCodesMsbFirst)
{
    std::ostringstream out;
    {
        Pressling::DeflateStreamBitWriter writer(out);
        // Bit 0 is 1, and the two-bit 1 sets bit 1 and leaves bit 2 clear, giving 0x03. Seven zero
        // code bits make ten bits in all, and the second byte is 0x00.
        writer.WriteBits(BitSequence(1, 1));
        writer.WriteBits(BitSequence(1, 2));
        writer.WriteHuffmanCode(BitSequence(0, 7));
    }
    EXPECT_EQ(out.str(), Str({0x03, 0x00}));

    std::ostringstream out2;
    {
        Pressling::DeflateStreamBitWriter writer(out2);
        // A Huffman code goes in MSB first into LSB-first packing. 00110000 lands as bits 0 to 7 =
        // 0,0,1,1,0,0,0,0, which is 0x0C.
        writer.WriteHuffmanCode(BitSequence(0x30, 8));  // the fixed code of byte 0
    }
    EXPECT_EQ(out2.str(), Str({0x0C}));
}

TEST(BitWriters, HandOverWholeBlocksOf8192Bytes)
{
    for (const size_t bytes : {size_t{8192}, size_t{8193}, size_t{20000}}) {
        // RecordingBuffer records the size of each write it receives. While the writer lives, only
        // full 8192-byte blocks appear, and the remainder comes at destruction.
        RecordingBuffer sink;
        std::ostream out(&sink);
        std::vector<size_t> whileWriting;
        {
            Pressling::StreamBitWriter writer(out);
            for (size_t i = 0; i < bytes; ++i) {
                writer.WriteBits(BitSequence(static_cast<uint32_t>(i & 0xFF), 8));
            }
            whileWriting = sink.writes;
        }
        std::vector<size_t> expectedWhileWriting(bytes / 8192, 8192);
        EXPECT_EQ(whileWriting, expectedWhileWriting) << bytes;
        std::vector<size_t> expected = expectedWhileWriting;
        if (bytes % 8192 != 0) {
            expected.push_back(bytes % 8192);
        }
        EXPECT_EQ(sink.writes, expected) << bytes;
        ASSERT_EQ(sink.data.size(), bytes);
        // Byte 300 must hold 300 & 0xFF, that is 44, which shows the blocks arrive in order.
        EXPECT_EQ(static_cast<uint8_t>(sink.data[300]), 300 & 0xFF);
    }
}

TEST(BitWriters, FlushCompletesThePartialByteWithZeros)
{
    std::ostringstream msb;
    std::ostringstream lsb;
    {
        Pressling::StreamBitWriter m(msb);
        Pressling::DeflateStreamBitWriter l(lsb);
        // 101 then flush gives A0 MSB first and 05 LSB first. The single bit written after the
        // flush starts a new byte: 80 and 01.
        m.WriteBits(BitSequence(0x5, 3));
        l.WriteBits(BitSequence(0x5, 3));
        m.Flush();
        l.Flush();
        m.WriteBits(BitSequence(0x1, 1));
        l.WriteBits(BitSequence(0x1, 1));
    }
    EXPECT_EQ(msb.str(), Str({0xA0, 0x80}));
    EXPECT_EQ(lsb.str(), Str({0x05, 0x01}));
}

// An output whose buffer throws: destroying the writer (as happens while an exception leaves
// a codec) must not throw again.
class ThrowingBuffer : public std::streambuf {
protected:
    // Both output paths throw, so any flush from the writer's destructor meets an exception.
    std::streamsize xsputn(const char*, std::streamsize) override { throw std::runtime_error("disk full"); }
    int_type overflow(int_type) override { throw std::runtime_error("disk full"); }
};

TEST(BitWriters, DestructorNeverThrows)
{
    ThrowingBuffer sink;
    std::ostream out(&sink);
    // Five bits are still pending when the writer goes out of scope, so its destructor has to
    // write to the throwing buffer.
    EXPECT_NO_THROW({
        Pressling::DeflateStreamBitWriter writer(out);
        writer.WriteBits(BitSequence(0x1F, 5));
    });
}

}  // namespace
