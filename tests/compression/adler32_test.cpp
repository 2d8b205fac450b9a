// Adler-32 against zlib's, at the lengths where the summing changes hands: the 16-byte steps,
// the 5552-byte blocks between reductions, and data that arrives in pieces.
#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "compression/adler32.h"
#include "stream_helpers.h"

namespace {

uint32_t ZlibAdler(const uint8_t* bytes, size_t count)
{
    // adler32(0, nullptr, 0) yields zlib's starting value, so the result is the checksum of the
    // bytes alone. The uInt cast holds for the 40000-byte maximum here.
    return static_cast<uint32_t>(adler32(adler32(0, nullptr, 0), bytes, static_cast<uInt>(count)));
}

TEST(Adler32, MatchesZlibAroundEveryBoundary)
{
    const PresslingTest::Bytes mixed = PresslingTest::MixedBytes(40000, 17);
    const PresslingTest::Bytes ones(40000, 0xFF);  // the largest sums
    std::vector<size_t> lengths;
    // Lengths 0 to 48 cover the first three 16-byte steps and their remainders.
    for (size_t n = 0; n <= 48; ++n) {
        lengths.push_back(n);
    }
    for (const size_t block : {size_t{5552}, size_t{2 * 5552}, size_t{3 * 5552}}) {
        // 17 lengths either side of 5552, 11104 and 16656, where the sums are reduced.
        for (size_t n = block - 17; n <= block + 17; ++n) {
            lengths.push_back(n);
        }
    }
    lengths.push_back(40000);
    // All-0xFF input pushes both sums to their largest values between reductions.
    for (const PresslingTest::Bytes* data : {&mixed, &ones}) {
        for (const size_t n : lengths) {
            EXPECT_EQ(Pressling::Adler32(data->data(), n), ZlibAdler(data->data(), n)) << n << " bytes";
        }
    }
}

TEST(Adler32, ContinuesOverPieces)
{
    const PresslingTest::Bytes data = PresslingTest::MixedBytes(30000, 5);
    // Piece sizes sit just around the 16-byte step and the 5552-byte block, so chunks split those
    // boundaries. Each call continues from the previous sum, and min shortens the final piece.
    for (const size_t piece : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{5551}, size_t{5553}}) {
        uint32_t sum = Pressling::kAdler32Initial;
        for (size_t at = 0; at < data.size(); at += piece) {
            sum = Pressling::Adler32(data.data() + at, std::min(piece, data.size() - at), sum);
        }
        EXPECT_EQ(sum, ZlibAdler(data.data(), data.size())) << "pieces of " << piece;
    }
}

}  // namespace
