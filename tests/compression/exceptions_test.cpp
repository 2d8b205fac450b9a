// The exception family and the two codec interfaces.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "common/exception.h"
#include "compression/deflate.h"
#include "compression/exceptions.h"
#include "compression/lzw.h"
#include "compression/predictor.h"
#include "stream_helpers.h"

namespace {

using namespace PresslingTest;

template <typename E>
void ExpectMessageKept(const char* message)
{
    // Checks the message through E and through a Pressling::Exception reference, so every E here
    // must derive from it.
    const E e(message);
    EXPECT_STREQ(e.what(), message);
    const Pressling::Exception& base = e;
    EXPECT_STREQ(base.what(), message);
}

TEST(PresslingExceptions, WhatReturnsTheMessage)
{
    ExpectMessageKept<Pressling::Exception>("base");
    ExpectMessageKept<Pressling::IOException>("Unexpected end of stream");
    ExpectMessageKept<Pressling::CompressionException>("Value is too small for this table");
    ExpectMessageKept<Pressling::DecompressionException>("LZW table is full!");
    ExpectMessageKept<Pressling::UnimplementedException>("Bits per component must be 8");
    ExpectMessageKept<Pressling::RollingOutputBufferException>("Backwards distance exceeds available bytes");
}

TEST(PresslingExceptions, UnrelatedToTheDriversFamily)
{
    auto throwPressling = [] { throw Pressling::IOException("pressling"); };
    auto throwKelpwood = [] { throw Kelpwood::IOException("kelpwood"); };

    // Each exception must get past the other family's catch and reach the std::exception handler
    // with its message intact.
    bool reachedStandard = false;
    try {
        try {
            throwPressling();
        } catch (const Kelpwood::IOException&) {
            FAIL() << "a Pressling exception was caught as a Kelpwood one";
        }
    } catch (const std::exception& e) {
        reachedStandard = true;
        EXPECT_STREQ(e.what(), "pressling");
    }
    EXPECT_TRUE(reachedStandard);

    reachedStandard = false;
    try {
        try {
            throwKelpwood();
        } catch (const Pressling::Exception&) {
            FAIL() << "a Kelpwood exception was caught as a Pressling one";
        }
    } catch (const std::exception& e) {
        reachedStandard = true;
        EXPECT_STREQ(e.what(), "kelpwood");
    }
    EXPECT_TRUE(reachedStandard);
}

// Every two-way codec runs the same operations through either interface, and a codec object
// used twice starts from scratch each time.
TEST(PresslingCodecInterfaces, BothInterfacesReachTheSameOperations)
{
    const Bytes data = MixedBytes(20000, 7);
    std::vector<std::unique_ptr<Pressling::ICompressor>> codecs;
    codecs.push_back(std::make_unique<Pressling::DeflateCompression>());
    codecs.push_back(std::make_unique<Pressling::LZWCompression>(1));
    codecs.push_back(std::make_unique<Pressling::TIFFPrediction>(4, 8, 25));
    for (auto& codec : codecs) {
        // Each codec is held as an ICompressor, and the cast checks that it is also an
        // IDecompressor.
        auto* decompressor = dynamic_cast<Pressling::IDecompressor*>(codec.get());
        ASSERT_NE(decompressor, nullptr);
        const Bytes first = Compress(*codec, data);
        const Bytes second = Compress(*codec, data);
        // Equal output from two runs shows the first run leaves no state that changes the second.
        EXPECT_EQ(first, second);
        EXPECT_EQ(Decompress(*decompressor, first), data);
        EXPECT_EQ(Decompress(*decompressor, first), data);
    }
}

}  // namespace
