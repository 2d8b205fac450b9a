// Test-only command-line driver of the compression library, for the oracle scripts: one verb
// per codec direction, standard input to standard output.
//
//   pressling_codec VERB [options] < input > output
//   verbs:   inflate deflate lzw-decode lzw-encode predict-decode predict-encode
//            jpeg-decode jpeg-rows (the row callback; "rows N" on standard error)
//   options: --max-output N      the decoders' output limit
//            --early-change N    LZW flag (default 1)
//            --colors N --columns N --bits N   predictor parameters (bits default 8)
//            --into 1            inflate and lzw-decode append to a byte vector (DecompressInto),
//                                written out at the end, instead of writing to the stream
//            --report-unread     "unread N" on standard error: input bytes left after decoding
//            --chunk N           hand the input over in get areas of N bytes (0: byte by byte,
//                                no get area) instead of all at once
// Exit status 0; 1 with "ClassName: message" on standard error for an exception of the
// library (the output produced before it is still written); 2 for a usage error.
//
//   pressling_codec batch        runs many cases in one process: each case on standard input
//                                is a line of arguments (VERB [options]), a line with the input's
//                                length in decimal and the input; each answer on standard output
//                                is a line "status output-length error-length", the output and
//                                the error text.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "compression/deflate.h"
#include "compression/exceptions.h"
#include "compression/jpeg.h"
#include "compression/lzw.h"
#include "compression/predictor.h"
#include "tests/compression/stream_helpers.h"

namespace {

struct Result {
    int status = 0;
    std::string output;
    std::string error;
};

const char* kUsage =
    "usage: pressling_codec VERB [--max-output N] [--early-change N] [--colors N] [--columns N] [--bits N] "
    "[--into 1] [--report-unread] [--chunk N]\n       pressling_codec batch\n";

// A two-way codec that can also decode into a byte vector: Compress, Decompress, or
// DecompressInto with what it appended written out at the end, also when it fails.
template <typename Codec>
void RunTwoWay(Codec& codec, bool encode, bool into, std::istream& input, std::ostream& output)
{
    if (encode) {
        codec.Compress(input, output);
        return;
    }
    if (!into) {
        codec.Decompress(input, output);
        return;
    }
    std::vector<uint8_t> decoded;
    try {
        codec.DecompressInto(input, decoded);
    } catch (...) {
        output.write(reinterpret_cast<const char*>(decoded.data()), static_cast<std::streamsize>(decoded.size()));
        throw;
    }
    output.write(reinterpret_cast<const char*>(decoded.data()), static_cast<std::streamsize>(decoded.size()));
}

void Decode(const std::string& verb, const std::map<std::string, uint64_t>& options, std::istream& input,
            std::ostream& output, std::string& error)
{
    auto option = [&](const std::string& name, uint64_t fallback) {
        const auto it = options.find(name);
        return it == options.end() ? fallback : it->second;
    };
    const uint64_t limit = option("--max-output", Pressling::kNoOutputLimit);
    const bool into = option("--into", 0) != 0;
    if (verb == "inflate" || verb == "deflate") {
        Pressling::DeflateCompression codec(limit);
        RunTwoWay(codec, verb == "deflate", into, input, output);
    } else if (verb == "lzw-decode" || verb == "lzw-encode") {
        Pressling::LZWCompression codec(static_cast<int32_t>(option("--early-change", 1)), limit);
        RunTwoWay(codec, verb == "lzw-encode", into, input, output);
    } else if (verb == "predict-decode" || verb == "predict-encode") {
        Pressling::TIFFPrediction codec(static_cast<uint32_t>(option("--colors", 1)),
                                        static_cast<uint32_t>(option("--bits", 8)),
                                        static_cast<uint32_t>(option("--columns", 1)));
        verb == "predict-decode" ? codec.Decompress(input, output) : codec.Compress(input, output);
    } else if (verb == "jpeg-decode") {
        Pressling::JPEGCompression(limit).Decompress(input, output);
    } else if (verb == "jpeg-rows") {
        uint64_t rows = 0;
        Pressling::JPEGCompression(limit).DecompressRows(input, [&](const uint8_t* row, uint32_t length) {
            output.write(reinterpret_cast<const char*>(row), length);
            ++rows;
        });
        error += "rows " + std::to_string(rows) + "\n";
    } else {
        throw std::invalid_argument("unknown verb " + verb);
    }
}

Result RunCase(const std::vector<std::string>& args, const std::string& data)
{
    Result result;
    if (args.empty()) {
        return {2, "", std::string("pressling_codec: no verb\n") + kUsage};
    }
    std::map<std::string, uint64_t> options;
    bool reportUnread = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--report-unread") {
            reportUnread = true;
        } else if (i + 1 < args.size() && args[i].rfind("--", 0) == 0) {
            try {
                options[args[i]] = std::stoull(args[i + 1]);
            } catch (const std::exception&) {
                return {2, "", "pressling_codec: bad number for " + args[i] + "\n" + kUsage};
            }
            ++i;
        } else {
            return {2, "", "pressling_codec: bad argument " + args[i] + "\n" + kUsage};
        }
    }

    std::istringstream whole(data);
    const auto chunk = options.find("--chunk");
    PresslingTest::ChunkedBuffer pieces(data, chunk == options.end() ? 0 : static_cast<size_t>(chunk->second));
    std::istream chunked(&pieces);
    std::istream& input = chunk == options.end() ? static_cast<std::istream&>(whole) : chunked;
    std::ostringstream output;
    std::string failure;
    try {
        Decode(args[0], options, input, output, result.error);
    } catch (const Pressling::IOException& e) {
        failure = std::string("IOException: ") + e.what();
    } catch (const Pressling::CompressionException& e) {
        failure = std::string("CompressionException: ") + e.what();
    } catch (const Pressling::DecompressionException& e) {
        failure = std::string("DecompressionException: ") + e.what();
    } catch (const Pressling::UnimplementedException& e) {
        failure = std::string("UnimplementedException: ") + e.what();
    } catch (const Pressling::RollingOutputBufferException& e) {
        failure = std::string("RollingOutputBufferException: ") + e.what();
    } catch (const Pressling::Exception& e) {
        failure = std::string("Exception: ") + e.what();
    } catch (const std::invalid_argument& e) {
        return {2, "", std::string("pressling_codec: ") + e.what() + "\n" + kUsage};
    } catch (const std::exception& e) {
        return {2, output.str(), std::string("std::exception: ") + e.what() + "\n"};
    }
    result.output = output.str();
    if (reportUnread) {
        const size_t unread = chunk == options.end() ? static_cast<size_t>(whole.rdbuf()->in_avail()) : pieces.Remaining();
        result.error += "unread " + std::to_string(unread) + "\n";
    }
    if (!failure.empty()) {
        result.error += failure + "\n";
        result.status = 1;
    }
    return result;
}

int Batch()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::vector<std::string> args((std::istream_iterator<std::string>(words)), std::istream_iterator<std::string>());
        std::string lengthLine;
        if (!std::getline(std::cin, lengthLine)) {
            return 2;
        }
        std::string data(std::stoull(lengthLine), '\0');
        std::cin.read(data.data(), static_cast<std::streamsize>(data.size()));
        if (static_cast<size_t>(std::cin.gcount()) != data.size()) {
            return 2;
        }
        const Result r = RunCase(args, data);
        std::cout << r.status << ' ' << r.output.size() << ' ' << r.error.size() << '\n' << r.output << r.error;
        std::cout.flush();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    if (argc == 2 && std::string(argv[1]) == "batch") {
        return Batch();
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string data((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    const Result r = RunCase(args, data);
    std::fwrite(r.output.data(), 1, r.output.size(), stdout);
    std::fflush(stdout);
    std::fputs(r.error.c_str(), stderr);
    return r.status;
}
