// Raw Deflate decoding: the worked examples, the error paths, the output limit and streams
// whose bytes arrive in small pieces. Streams are built here bit by bit; zlib's own streams
// are checked by tests/codec_driver/deflate_oracle.py.
#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <sstream>

#include "compression/bit_writer.h"
#include "compression/deflate.h"
#include "compression/deflate_tables.h"
#include "compression/exceptions.h"
#include "compression/huffman_table.h"
#include "compression/rolling_output_buffer.h"
#include "stream_helpers.h"

namespace {

using namespace PresslingTest;
using Pressling::BitSequence;
using Pressling::HuffmanTable;

// A literal byte, or a back-reference (length, distance).
struct Token {
    // A token is a literal while length is 0, and literal then holds the byte. Any nonzero length
    // makes it a back-reference, and literal is then ignored.
    uint32_t literal = 0;
    uint32_t length = 0;
    uint32_t distance = 0;
};

// Leaves length at 0, which marks the token as a literal in Expand and StreamBuilder::Tokens.
Token Lit(uint8_t c)
{
    return Token{c, 0, 0};
}
// Length must be nonzero for the token to count as a match, so Match(0, d) would read as the
// literal byte 0.
Token Match(uint32_t length, uint32_t distance)
{
    return Token{0, length, distance};
}

// The data a token list stands for, by the plain LZ77 rule.
Bytes Expand(const std::vector<Token>& tokens)
{
    // Tokens may reach back only into bytes produced by this call, because Expand keeps no history
    // between calls.
    Bytes out;
    for (const Token& t : tokens) {
        if (t.length == 0) {
            out.push_back(static_cast<uint8_t>(t.literal));
        } else {
            // Copies one byte at a time, so a distance shorter than the length reads bytes the
            // same loop just wrote. After "abc", Match(5, 3) adds a, b, c, a, b. Lit('q') followed
            // by Match(258, 1) gives 259 'q'.
            for (uint32_t i = 0; i < t.length; ++i) {
                out.push_back(out[out.size() - t.distance]);
            }
        }
    }
    return out;
}

// (symbol, extra value, extra bit count) of a length or distance.
template <size_t N>
std::tuple<uint32_t, uint32_t, uint32_t> SymbolOf(uint32_t value, const std::array<Pressling::ExtraBitsCode, N>& codes)
{
    // Walks down from the last entry to the first whose base is at most value, so the table must
    // be ordered by rising base. With Deflate's length table, 12 stops at index 8 (base 11, 1
    // extra bit) and gives (8, 1, 1), which Tokens sends as symbol 265. 258 stops at the top
    // entry, before reaching 284.
    size_t k = N - 1;
    while (codes[k].base > value) {
        --k;
    }
    return {static_cast<uint32_t>(k), value - codes[k].base, codes[k].extraBits};
}

// Writes Deflate blocks bit by bit.
class StreamBuilder {
public:
    // out_ is declared before writer_, so the stream already exists when the writer is built over
    // it here.
    StreamBuilder() : writer_(std::in_place, out_) {}

    // Writes the low count bits of value as a plain Deflate field: a header field, a length or
    // extra bits. A Huffman pattern passed here must first go through ReverseBits, as
    // FixedDistanceCodes30And31HaveNoSymbol does. Code needs no such step.
    StreamBuilder& Bits(uint32_t value, uint32_t count)
    {
        writer_->WriteBits(BitSequence(value, count));
        return *this;
    }
    // Completes the current byte with 0 bits (before a stored block's lengths).
    StreamBuilder& Align()
    {
        writer_->Flush();
        return *this;
    }
    // The table must be the one the decoder will build for this block, or the decoder reads other
    // symbols.
    StreamBuilder& Code(const HuffmanTable& table, uint32_t symbol)
    {
        writer_->WriteHuffmanCode(table.GetCode(symbol));
        return *this;
    }
    // Sends a back-reference as length symbol 257 + index with its extra bits, then the distance
    // symbol with its extra bits, the order Deflate reads them in. No end-of-block is added, so
    // callers send symbol 256 themselves.
    StreamBuilder& Tokens(const std::vector<Token>& tokens, const HuffmanTable& literals, const HuffmanTable& distances)
    {
        for (const Token& t : tokens) {
            if (t.length == 0) {
                Code(literals, t.literal);
                continue;
            }
            const auto [ls, lv, lb] = SymbolOf(t.length, Pressling::LengthCodes);
            Code(literals, 257 + ls).Bits(lv, lb);
            const auto [ds, dv, db] = SymbolOf(t.distance, Pressling::DistanceCodes);
            Code(distances, ds).Bits(dv, db);
        }
        return *this;
    }
    StreamBuilder& FixedBlock(bool final, const std::vector<Token>& tokens)
    {
        // BFINAL, then BTYPE 1 (fixed codes) in two bits.
        Bits(final ? 1 : 0, 1).Bits(1, 2);
        Tokens(tokens, Pressling::FixedLiteralTable(), Pressling::FixedDistanceTable());
        return Code(Pressling::FixedLiteralTable(), 256);
    }
    // A dynamic block header: the code-length code gives every symbol 0 to 18 five bits, and
    // `codeLengths` are the code-length symbols (with their repeat bits) to send.
    struct CodeLengthSymbol {
        // Symbols 16, 17 and 18 carry repeatBits. 16 repeats the previous length 3 + bits times,
        // 17 sends 3 + bits zeros and 18 sends 11 + bits zeros. So {18, 127} gives 138 zeros and
        // {17, 7} gives 10.
        uint32_t symbol;
        uint32_t repeatBits = 0;
    };
    StreamBuilder& DynamicHeader(bool final, uint32_t literalCount, uint32_t distanceCount,
                                 const std::vector<CodeLengthSymbol>& codeLengths)
    {
        // BFINAL, then BTYPE 2 (dynamic codes).
        Bits(final ? 1 : 0, 1).Bits(2, 2);
        // HLIT and HDIST are sent as the counts minus 257 and minus 1, so 288 and 32 go out as 31
        // and 31. HCLEN 15 means all 19 code-length fields follow.
        Bits(literalCount - 257, 5).Bits(distanceCount - 1, 5).Bits(19 - 4, 4);
        // Every code-length symbol gets length 5, so the order Deflate sends these 19 fields in
        // makes no difference. 19 codes of 5 bits use 19 of the 32 patterns.
        for (int i = 0; i < 19; ++i) {
            Bits(5, 3);
        }
        // Built from the same 19 lengths the header sent, so it matches the decoder's table. With
        // all lengths equal, canonical codes follow symbol order, and symbol k gets the 5-bit code
        // k.
        const HuffmanTable codeLengthTable = HuffmanTable::FromCodeLengths(std::vector<uint8_t>(19, 5));
        // The count of lengths is not checked here. CodeLengthRuns relies on that to send runs
        // that go past literalCount + distanceCount.
        for (const CodeLengthSymbol& c : codeLengths) {
            Code(codeLengthTable, c.symbol);
            if (c.symbol == 16) {
                Bits(c.repeatBits, 2);
            } else if (c.symbol == 17) {
                Bits(c.repeatBits, 3);
            } else if (c.symbol == 18) {
                Bits(c.repeatBits, 7);
            }
        }
        // Leaves the writer right after the lengths. Callers follow with the block's codes and
        // end-of-block.
        return *this;
    }
    // Code-length symbols that send the lengths one by one.
    static std::vector<CodeLengthSymbol> Plain(const std::vector<uint8_t>& lengths)
    {
        std::vector<CodeLengthSymbol> out;
        for (const uint8_t l : lengths) {
            out.push_back({l});
        }
        return out;
    }

    // Must be the last call: once writer_ is reset, Bits, Code and the rest have no writer. out_
    // is read only after the writer is gone.
    Bytes Finish()
    {
        writer_.reset();
        return FromString(out_.str());
    }

private:
    std::ostringstream out_;
    // An optional, so Finish can end the writer's life before the builder's own.
    std::optional<Pressling::DeflateStreamBitWriter> writer_;
};

// Lengths that need the secondary lookup arrays (codes of 11 to 15 bits) and leave some
// patterns unused.
std::vector<uint8_t> WideLiteralLengths()
{
    // 128 codes of 8 bits, 64 of 9, 64 of 10, one of 7 for end-of-block, 29 of 11 and two of 15.
    // Their Kraft sum is 0.5 + 0.125 + 0.0625 + 0.0078 + 0.0142 + 0.0001, about 0.71, so the code
    // is incomplete.
    std::vector<uint8_t> lengths(288);
    for (uint32_t s = 0; s < 288; ++s) {
        lengths[s] = s < 128 ? 8 : s < 192 ? 9 : s < 256 ? 10 : s == 256 ? 7 : s < 286 ? 11 : 15;
    }
    return lengths;
}
std::vector<uint8_t> WideDistanceLengths()
{
    // 16 codes of 5 bits, 14 of 6 and 2 of 7 give 0.5 + 0.219 + 0.016, about 0.73, so this code is
    // also incomplete.
    std::vector<uint8_t> lengths(32);
    for (uint32_t s = 0; s < 32; ++s) {
        lengths[s] = s < 16 ? 5 : s < 30 ? 6 : 7;
    }
    return lengths;
}

Bytes Inflate(const Bytes& input, uint64_t limit = Pressling::kNoOutputLimit)
{
    Pressling::DeflateCompression codec(limit);
    return Decompress(codec, input);
}

template <typename E>
void ExpectInflateError(const Bytes& input, const std::string& message, const Bytes* expectedOutput = nullptr,
                        uint64_t limit = Pressling::kNoOutputLimit)
{
    // Filled by RunCodec and checked after the catch, so it holds what reached the output before
    // the exception. StoredBlocks expects "ab" there.
    std::string output;
    try {
        Pressling::DeflateCompression codec(limit);
        RunCodec([&](std::istream& in, std::ostream& out) { codec.Decompress(in, out); }, input, &output);
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
    if (expectedOutput != nullptr) {
        EXPECT_EQ(output, Str(*expectedOutput));
    }
}

TEST(DeflateDecoder, EmptyFixedBlockLeavesTheRestUnread)
{
    // The low three bits of 0x03 are BFINAL 1 and BTYPE 1, and the 7 zero bits of end-of-block
    // follow. The block ends inside the second byte, so 'x' and 'y' lie after the stream.
    std::istringstream in(Str({0x03, 0x00, 'x', 'y'}));
    std::ostringstream out;
    Pressling::DeflateCompression().Decompress(in, out);
    EXPECT_EQ(out.str(), "");
    // The decoder took exactly two bytes.
    EXPECT_EQ(in.get(), 'x');
}

TEST(DeflateDecoder, StoredBlocks)
{
    // 0x01 is BFINAL 1 with BTYPE 0 (stored). LEN is 3, little-endian, and NLEN 0xFFFC is its
    // one's complement.
    EXPECT_EQ(Inflate({0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'}), FromString("abc"));
    // A stored block of length 0, then a final fixed block.
    EXPECT_EQ(Inflate({0x00, 0x00, 0x00, 0xFF, 0xFF, 0x03, 0x00}), Bytes{});
    // "ab" stored, then "c" stored and final.
    EXPECT_EQ(Inflate({0x00, 0x02, 0x00, 0xFD, 0xFF, 'a', 'b', 0x01, 0x01, 0x00, 0xFE, 0xFF, 'c'}),
              FromString("abc"));

    // NLEN 0xFEFC is not the complement of 3.
    ExpectInflateError<Pressling::DecompressionException>({0x01, 0x03, 0x00, 0xFC, 0xFE, 'a', 'b', 'c'},
                                                         "Error reading length of uncompressed data");
    const Bytes ab = FromString("ab");
    ExpectInflateError<Pressling::DecompressionException>({0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b'},
                                                         "Stream ended early, read 2 of 3 bytes", &ab);
    // The input ends inside NLEN, so the failure comes from the bit reader as an IOException.
    ExpectInflateError<Pressling::IOException>({0x01, 0x03, 0x00, 0xFC},
                                               "Unexpected end of stream encountered while reading bit sequence");
}

TEST(DeflateDecoder, StreamEndsAndReservedBlocks)
{
    const std::string field = "Unexpected end of stream encountered while reading bit sequence";
    // With no input, not even the BFINAL bit can be read.
    ExpectInflateError<Pressling::IOException>({}, field);
    // 0x07 is BFINAL 1 with BTYPE 3, which Deflate reserves.
    ExpectInflateError<Pressling::DecompressionException>({0x07}, "Encountered reserved block");
    // A complete block that is not the final one: the input ends where the next should start.
    ExpectInflateError<Pressling::IOException>({0x00, 0x01, 0x00, 0xFE, 0xFF, 'z'}, field);
    // The input ends inside a literal's code.
    const Bytes cut = StreamBuilder().Bits(1, 1).Bits(1, 2).Bits(0, 3).Finish();
    // cut holds 1 + 2 + 3 = 6 bits, padded to one byte, so only 5 zero code bits follow the
    // header. Every fixed literal/length code is 7 to 9 bits long, so reading stops inside a code.
    ExpectInflateError<Pressling::IOException>(cut, "Unexpected end of stream encountered while reading Huffman code");
}

TEST(DeflateDecoder, BackReferences)
{
    // One literal, then distance 1 length 258: 259 equal bytes.
    EXPECT_EQ(Inflate(StreamBuilder().FixedBlock(true, {Lit('q'), Match(258, 1)}).Finish()), Bytes(259, 'q'));
    // A distance of exactly the bytes decoded copies from the first byte.
    EXPECT_EQ(Inflate(StreamBuilder().FixedBlock(true, {Lit('a'), Lit('b'), Lit('c'), Match(5, 3)}).Finish()),
              FromString("abcabcab"));
    const Bytes abc = FromString("abc");
    // Match(3, 4) reaches a fourth byte back when only three have been decoded. The refusal comes
    // after "abc" has been written.
    ExpectInflateError<Pressling::RollingOutputBufferException>(
        StreamBuilder().FixedBlock(true, {Lit('a'), Lit('b'), Lit('c'), Match(3, 4)}).Finish(),
        "Backwards distance exceeds available bytes", &abc);
}

TEST(DeflateDecoder, FixedDistanceCodes30And31HaveNoSymbol)
{
    const HuffmanTable& literals = Pressling::FixedLiteralTable();
    // The fixed distance code has 32 five-bit patterns but only 30 symbols. ReverseBits puts the
    // pattern into the bit order Bits sends.
    for (const uint32_t pattern : {30u, 31u}) {
        // Literal, length 3, then the 5-bit pattern and one more bit: the pattern is no code.
        const Bytes stream = StreamBuilder().Bits(1, 1).Bits(1, 2).Code(literals, 'a').Code(literals, 257)
                                 .Bits(Pressling::ReverseBits(pattern, 5), 5).Bits(0, 1).Finish();
        // A missing entry at the table's widest length is reported as a code that is too large.
        ExpectInflateError<Pressling::DecompressionException>(stream, "Code too large for this table");
    }
}

TEST(DeflateDecoder, LiteralLengthSymbols286And287AreSkipped)
{
    const HuffmanTable& literals = Pressling::FixedLiteralTable();
    // 286 and 287 have fixed 8-bit codes but stand for no length. The decoder passes over them and
    // writes nothing for them.
    const Bytes stream = StreamBuilder().Bits(1, 1).Bits(1, 2).Code(literals, 'a').Code(literals, 286)
                             .Code(literals, 287).Code(literals, 'b').Code(literals, 256).Finish();
    EXPECT_EQ(Inflate(stream), FromString("ab"));
}

TEST(DeflateDecoder, DynamicBlockWithLongCodes)
{
    std::vector<uint8_t> lengths = WideLiteralLengths();
    const std::vector<uint8_t> distanceLengths = WideDistanceLengths();
    // The dynamic header sends literal and distance lengths as one run of 320 code lengths.
    lengths.insert(lengths.end(), distanceLengths.begin(), distanceLengths.end());
    // Built from the same lengths as the header, so the builder encodes with the decoder's codes.
    const HuffmanTable literals = HuffmanTable::FromCodeLengths(WideLiteralLengths());
    const HuffmanTable distances = HuffmanTable::FromCodeLengths(WideDistanceLengths());

    std::vector<Token> tokens;
    const Bytes source = MixedBytes(3000, 3);
    for (size_t i = 0; i < source.size(); ++i) {
        tokens.push_back(Lit(source[i]));
        // From i = 51 (the first multiple of 17 above 40), every 17th byte adds a match of length
        // 3 to 258 at distance 1 to 40, which never exceeds the bytes already out. At i = 51 the
        // match is length 54, distance 12.
        if (i > 40 && i % 17 == 0) {
            tokens.push_back(Match(3 + static_cast<uint32_t>(i % 256), 1 + static_cast<uint32_t>(i % 40)));
        }
    }
    tokens.push_back(Match(258, 1));
    StreamBuilder builder;
    // A non-final dynamic block. Its symbol 286 is skipped, and 256 ends the block.
    builder.DynamicHeader(false, 288, 32, StreamBuilder::Plain(lengths)).Tokens(tokens, literals, distances)
        .Code(literals, 286).Code(literals, 256);
    // Distance 2000 reaches back across the block boundary into the dynamic block's output, so the
    // window must persist between blocks.
    builder.FixedBlock(true, {Match(100, 2000), Lit('!')});
    const Bytes stream = builder.Finish();

    std::vector<Token> all = tokens;
    all.push_back(Match(100, 2000));
    all.push_back(Lit('!'));
    EXPECT_EQ(Inflate(stream), Expand(all));
}

TEST(DeflateDecoder, CodeLengthRuns)
{
    using S = StreamBuilder::CodeLengthSymbol;
    // 257 literal/length lengths and 1 distance length: 'a' and end-of-block get 1 bit each.
    auto header = [](const std::vector<S>& symbols) {
        return StreamBuilder().DynamicHeader(true, 257, 1, symbols).Finish();
    };
    // The runs add up to 97 + 1 + 138 + 10 + 10 + 1 = 257 literal/length entries, leaving the one
    // distance entry for the last run.
    std::vector<S> lengths;
    lengths.push_back({18, 127 - 11 - 30});          // symbols 0 to 96: 0 (97 zeros = 11 + 86)
    lengths.push_back({1});                          // 'a' (97)
    lengths.push_back({18, 127});                    // 98 to 235: 138 zeros
    lengths.push_back({17, 7});                      // 236 to 245: 10 zeros
    lengths.push_back({17, 7});                      // 246 to 255: 10 zeros
    lengths.push_back({1});                          // 256
    lengths.push_back({18, 127});                    // distance length and 137 more: clipped
    {
        std::vector<uint8_t> literalLengths(257, 0);
        literalLengths['a'] = 1;
        literalLengths[256] = 1;
        // Canonical order gives 'a' code 0 and 256 code 1, each 1 bit long.
        const HuffmanTable literals = HuffmanTable::FromCodeLengths(literalLengths);
        StreamBuilder b;
        b.DynamicHeader(true, 257, 1, lengths).Code(literals, 'a').Code(literals, 'a').Code(literals, 256);
        // The last run asked for 138 zeros where one entry remained, and the block still decodes.
        EXPECT_EQ(Inflate(b.Finish()), FromString("aa"));
    }
    // A 16 as the first symbol has no previous length to repeat.
    ExpectInflateError<Pressling::DecompressionException>(header({{16, 0}}), "No codes to repeat");
    std::vector<S> pastEnd(lengths.begin(), lengths.end() - 1);
    pastEnd.push_back({16, 3});  // 6 copies where 1 length is left
    // Unlike the zero run, a 16 that goes past the end is refused.
    ExpectInflateError<Pressling::DecompressionException>(header(pastEnd),
                                                         "Repetition goes past the end of the table!");
}

TEST(DeflateDecoder, DistanceCodeWithoutCodesFailsOnlyWhenUsed)
{
    // 'a' gets 1 bit, end-of-block and length 3 two bits each; the distance code has none.
    std::vector<uint8_t> literalLengths(258, 0);
    literalLengths['a'] = 1;
    literalLengths[256] = 2;
    // 1/2 + 1/4 + 1/4 = 1, a complete literal code in which 257 stands for length 3.
    literalLengths[257] = 2;
    std::vector<uint8_t> all = literalLengths;
    // The only distance length is 0, so the distance table has no codes.
    all.push_back(0);
    const HuffmanTable literals = HuffmanTable::FromCodeLengths(literalLengths);
    auto stream = [&](bool match) {
        StreamBuilder b;
        b.DynamicHeader(true, 258, 1, StreamBuilder::Plain(all)).Code(literals, 'a');
        if (match) {
            // Eight more zero bits make the failure come from the empty distance table rather than
            // from the input running out.
            b.Code(literals, 257).Bits(0, 8);
        }
        return b.Code(literals, 256).Finish();
    };
    // Without a match, the empty distance table is never read.
    EXPECT_EQ(Inflate(stream(false)), FromString("a"));
    ExpectInflateError<Pressling::DecompressionException>(stream(true), "Code too large for this table");
}

TEST(DeflateDecoder, OverSubscribedLengthsAreRefused)
{
    // 258 one-bit lengths, where two would already fill a code.
    std::vector<uint8_t> lengths(258, 1);  // 257 one-bit codes and a one-bit distance code
    ExpectInflateError<Pressling::DecompressionException>(
        StreamBuilder().DynamicHeader(true, 257, 1, StreamBuilder::Plain(lengths)).Finish(), "Duplicate code!");
}

TEST(DeflateDecoder, DistanceSymbols30And31AreUnknown)
{
    std::vector<uint8_t> lengths = WideLiteralLengths();
    const std::vector<uint8_t> distanceLengths = WideDistanceLengths();
    lengths.insert(lengths.end(), distanceLengths.begin(), distanceLengths.end());
    const HuffmanTable literals = HuffmanTable::FromCodeLengths(WideLiteralLengths());
    const HuffmanTable distances = HuffmanTable::FromCodeLengths(WideDistanceLengths());
    const Bytes stream = StreamBuilder().DynamicHeader(true, 288, 32, StreamBuilder::Plain(lengths))
                             .Code(literals, 'x').Code(literals, 257).Code(distances, 30).Bits(0, 16).Finish();
    const Bytes x = FromString("x");
    ExpectInflateError<Pressling::DecompressionException>(stream, "Unknown distance code", &x);
}

TEST(DeflateDecoder, OutputLimit)
{
    const Bytes data = MixedBytes(100000, 5);
    Pressling::DeflateCompression encoder;
    const Bytes packed = Compress(encoder, data);
    // A limit equal to the data size is reached but not exceeded.
    EXPECT_EQ(Inflate(packed, data.size()), data);
    // Each smaller limit must throw, having output at most limit bytes, all of them a prefix of
    // the data.
    for (const uint64_t limit : {uint64_t{0}, uint64_t{1}, uint64_t{40000}, uint64_t{data.size() - 1}}) {
        std::string output;
        try {
            Pressling::DeflateCompression codec(limit);
            RunCodec([&](std::istream& in, std::ostream& out) { codec.Decompress(in, out); }, packed, &output);
            ADD_FAILURE() << "no exception for limit " << limit;
        } catch (const Pressling::DecompressionException& e) {
            EXPECT_STREQ(e.what(), "Decoded data exceeds the expected size");
        }
        EXPECT_LE(output.size(), limit);
        EXPECT_EQ(output, Str(data).substr(0, output.size()));
    }
    const Bytes storedTooLong = {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'};
    // Three stored bytes against a limit of 2 also fail, so stored blocks count toward the limit.
    ExpectInflateError<Pressling::DecompressionException>(storedTooLong, "Decoded data exceeds the expected size",
                                                         nullptr, 2);
}

// The decoder reads a stream buffer's bytes in place; whatever the buffer's get areas look
// like, the output is the same and the bytes after the stream stay unread.
TEST(DeflateDecoder, InputInSmallPiecesAndBytesAfterTheStream)
{
    std::vector<uint8_t> lengths = WideLiteralLengths();
    const std::vector<uint8_t> distanceLengths = WideDistanceLengths();
    lengths.insert(lengths.end(), distanceLengths.begin(), distanceLengths.end());
    const HuffmanTable literals = HuffmanTable::FromCodeLengths(WideLiteralLengths());
    const HuffmanTable distances = HuffmanTable::FromCodeLengths(WideDistanceLengths());
    const Bytes source = MixedBytes(5000, 9);
    std::vector<Token> tokens;
    for (size_t i = 0; i < source.size(); ++i) {
        // Every eleventh token replaces its source byte with a match of length 4 to 33 at distance
        // 1 to 9. The first one comes at i = 10, after '<' and 10 literals. The expected data
        // therefore comes from Expand, not from source.
        tokens.push_back(i % 11 == 10 ? Match(4 + static_cast<uint32_t>(i % 30), 1 + static_cast<uint32_t>(i % 9)) : Lit(source[i]));
    }
    StreamBuilder builder;
    builder.FixedBlock(false, {Lit('<')});
    builder.DynamicHeader(false, 288, 32, StreamBuilder::Plain(lengths)).Tokens(tokens, literals, distances).Code(literals, 256);
    // BFINAL 0 and BTYPE 0, padding to a byte boundary, LEN 3, NLEN 0xFFFC, then the three bytes.
    builder.Bits(0, 3).Align().Bits(3, 16).Bits(0xFFFC, 16).Bits('x', 8).Bits('y', 8).Bits('z', 8);  // stored "xyz"
    builder.FixedBlock(true, {Lit('>')});
    Bytes stream = builder.Finish();
    std::vector<Token> all = {Lit('<')};
    all.insert(all.end(), tokens.begin(), tokens.end());
    for (const char c : std::string("xyz>")) {
        all.push_back(Lit(static_cast<uint8_t>(c)));
    }
    const Bytes expected = Expand(all);
    const std::string trailer = "TRAILER";

    for (const size_t chunk : {size_t{0}, size_t{1}, size_t{3}, size_t{8}, size_t{9}, size_t{100}, size_t{4096}}) {
        ChunkedBuffer buffer(Str(stream) + trailer, chunk);
        std::istream in(&buffer);
        std::ostringstream out;
        Pressling::DeflateCompression().Decompress(in, out);
        EXPECT_EQ(out.str(), Str(expected)) << "chunk " << chunk;
        // All seven trailer bytes remain, so nothing past the final block was read at any chunk
        // size.
        EXPECT_EQ(buffer.Remaining(), trailer.size()) << "chunk " << chunk;
    }
}

TEST(DeflateDecoder, LongOutputLeavesWhileDecodingGoesOn)
{
    const Bytes data = MixedBytes(300000, 11);
    Pressling::DeflateCompression codec;
    // This same codec object decompresses below.
    const Bytes packed = Compress(codec, data);
    std::istringstream in(Str(packed));
    RecordingBuffer sink;
    std::ostream out(&sink);
    codec.Decompress(in, out);
    // More than two writes means output reached the stream in pieces during decoding, not in one
    // write at the end.
    EXPECT_GT(sink.writes.size(), 2u);
    EXPECT_EQ(sink.data, Str(data));
}

// zlib's raw Deflate stream of data (no header, no checksum).
Bytes ZlibRaw(const Bytes& data, int level)
{
    z_stream z{};
    // A windowBits of -15 asks zlib for a raw Deflate stream with a 32K window. memLevel 8 is
    // zlib's default.
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives room for the whole stream, so a single deflate call with Z_FINISH must
    // end it.
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())));
    // zlib's next_in is not const, though deflate only reads through it.
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The fast loop hands over to the careful one near the end of the input and of the room for
// output (the limit, and the vector's sizes as it grows). Around those points, decoding to a
// stream and into a vector give zlib's data with the trailer unread; one byte less of room,
// or input cut short, give the same output and the same exception both ways.
TEST(DeflateDecoder, StreamAndVectorAgreeWhereTheFastLoopHandsOver)
{
    const Bytes source = MixedBytes(20000, 21);
    std::vector<size_t> lengths;
    for (const size_t around : {size_t{0}, size_t{261}, size_t{522}, size_t{4096}, size_t{8192}, size_t{16384}}) {
        // 13 lengths around 0 and 25 around each other point, then the full 20000 bytes.
        for (size_t n = around < 12 ? 0 : around - 12; n <= around + 12; ++n) {
            lengths.push_back(n);
        }
    }
    lengths.push_back(source.size());
    const std::string trailer = "TRAILER";
    for (const int level : {1, 9}) {
        for (const size_t n : lengths) {
            const Bytes data(source.begin(), source.begin() + static_cast<ptrdiff_t>(n));
            const std::string stream = Str(ZlibRaw(data, level));
            // A limit of n is full room and n - 1 is one byte short. For n = 0 both are 0.
            for (const uint64_t limit : {uint64_t{n}, n == 0 ? uint64_t{0} : uint64_t{n - 1}}) {
                Pressling::DeflateCompression codec(limit);
                const Outcome streamed = ThroughStream(codec, stream + trailer);
                // Whatever happens, both paths must give the same output, error and unread count.
                EXPECT_EQ(streamed, IntoVector(codec, stream + trailer)) << "level " << level << ", " << n << " bytes, limit " << limit;
                if (limit == n) {
                    // Full room gives zlib's data, no error and all 7 trailer bytes unread.
                    EXPECT_EQ(streamed, (Outcome{Str(data), "", trailer.size()})) << "level " << level << ", " << n << " bytes";
                }
            }
            Pressling::DeflateCompression codec;
            // Every cut within the last 20 bytes, or every cut of a shorter stream, must end in an
            // error.
            for (size_t cut = stream.size() < 20 ? 0 : stream.size() - 20; cut < stream.size(); ++cut) {
                const Outcome streamed = ThroughStream(codec, stream.substr(0, cut));
                EXPECT_FALSE(streamed.error.empty()) << n << " bytes cut to " << cut;
                EXPECT_EQ(streamed, IntoVector(codec, stream.substr(0, cut))) << n << " bytes cut to " << cut;
            }
        }
    }
}

TEST(RollingOutputBuffer, AppendsToAVectorAndReachesBackOnlyIntoItsOwnBytes)
{
    // Copy(distance, 1) with a distance the window must refuse.
    const auto expectDistanceError = [](Pressling::RollingOutputBuffer& window, uint32_t distance) {
        try {
            window.Copy(distance, 1);
            ADD_FAILURE() << "no exception for distance " << distance;
        } catch (const Pressling::RollingOutputBufferException& e) {
            EXPECT_STREQ(e.what(), "Backwards distance exceeds available bytes");
        }
    };
    Bytes target = FromString("xyz");
    {
        // By the checks below, the window holds 8 bytes and the limit of 30 counts only bytes
        // written through it. target's "xyz" is in neither.
        Pressling::RollingOutputBuffer window(8, target, 30);
        window.Put('a');
        // Distance 1 with length 4 repeats the single 'a', giving "aaaaa".
        window.Copy(1, 4);
        window.Write(reinterpret_cast<const uint8_t*>("bc"), 2);  // aaaaabc
        expectDistanceError(window, 8);                          // would reach the "z" before
        window.Copy(6, 20);                                       // aaaabc aaaabc aaaabc aa
        expectDistanceError(window, 9);                           // beyond the window
        try {
            window.Copy(1, 4);  // 27 + 4 bytes: past the limit of 30
            ADD_FAILURE() << "no exception";
        } catch (const Pressling::DecompressionException& e) {
            EXPECT_STREQ(e.what(), "Decoded data exceeds the expected size");
        }
    }
    // Exactly 27 bytes were appended, so the copy refused by the limit wrote none of its 4.
    EXPECT_EQ(Str(target), "xyzaaaaabcaaaabcaaaabcaaaabcaa");
}

TEST(RollingOutputBuffer, KeepsTheWindowAndChecksBackReferences)
{
    std::ostringstream out;
    {
        Pressling::RollingOutputBuffer window(4, out);
        for (const char c : std::string("abcdef")) {
            window.Put(static_cast<uint8_t>(c));
        }
        // Six bytes were put, but only the last four, "cdef", are held.
        EXPECT_EQ(window.Held(), 4u);
        window.Copy(4, 6);  // from "cdef": cdefcd
        try {
            // Distance 5 goes beyond the 4 held bytes.
            window.Copy(5, 1);
            ADD_FAILURE() << "no exception";
        } catch (const Pressling::RollingOutputBufferException& e) {
            EXPECT_STREQ(e.what(), "Backwards distance exceeds available bytes");
        }
        try {
            // Distance 0 is refused with a different message from a distance that is too long.
            window.Copy(0, 1);
            ADD_FAILURE() << "no exception";
        } catch (const Pressling::RollingOutputBufferException& e) {
            EXPECT_STREQ(e.what(), "Internal inconsistency: first byte offset exceeds existing data count");
        }
    }
    // All 12 bytes reach the stream, including those that left the window.
    EXPECT_EQ(out.str(), "abcdefcdefcd");
}

}  // namespace
