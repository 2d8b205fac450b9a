// What the benchmark programs share: CPU-time measurement (best of several runs), the
// report line with the ratio against a peer measured in the same run, stream buffers that
// cost nothing, and photograph-like test images.
//
//   BestSeconds(run)   the least CPU time of gRepetitions calls of run
//   BestSecondsInTurns(a, b)  the same for two runs, called in turns
//   Report(...)        "what  ours N MB/s  peer N MB/s  ratio ours/peer" (below 1: faster)
#pragma once

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace ZavBench {

using Bytes = std::vector<uint8_t>;

inline int gRepetitions = 5;

// Discards what is written to it and counts it, so output costs nothing but the call.
class NullBuffer : public std::streambuf {
public:
    uint64_t count = 0;

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override
    {
        count += static_cast<uint64_t>(n);
        return n;
    }
    int_type overflow(int_type c) override
    {
        ++count;
        return traits_type::not_eof(c);
    }
};

// An input stream buffer over bytes held elsewhere, seekable like a file.
class SpanBuffer : public std::streambuf {
public:
    explicit SpanBuffer(const Bytes& data)
    {
        char* p = const_cast<char*>(reinterpret_cast<const char*>(data.data()));
        setg(p, p, p + data.size());
    }

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode) override
    {
        const off_type base = way == std::ios_base::beg ? 0 : way == std::ios_base::cur ? gptr() - eback() : egptr() - eback();
        const off_type target = base + offset;
        if (target < 0 || target > egptr() - eback()) {
            return pos_type(off_type(-1));
        }
        setg(eback(), eback() + target, egptr());
        return pos_type(target);
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode mode) override
    {
        return seekoff(off_type(position), std::ios_base::beg, mode);
    }
};

// CPU time of this process: less disturbed than wall time on a busy machine.
inline double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double BestSeconds(const std::function<double()>& run)
{
    double best = 1e30;
    for (int i = 0; i < gRepetitions; ++i) {
        best = std::min(best, run());
    }
    return best;
}

inline double BestSeconds(const std::function<void()>& run)
{
    return BestSeconds(std::function<double()>([&run] {
        const double start = CpuSeconds();
        run();
        return CpuSeconds() - start;
    }));
}

// The least CPU times of two runs, taken in turns, gRepetitions times each: a busy spell on
// the machine then slows both alike instead of only the one measured during it.
inline std::pair<double, double> BestSecondsInTurns(const std::function<void()>& first,
                                                    const std::function<void()>& second)
{
    const auto time = [](const std::function<void()>& run) {
        const double start = CpuSeconds();
        run();
        return CpuSeconds() - start;
    };
    std::pair<double, double> best{1e30, 1e30};
    for (int i = 0; i < gRepetitions; ++i) {
        best.first = std::min(best.first, time(first));
        best.second = std::min(best.second, time(second));
    }
    return best;
}

inline void Report(const std::string& what, uint64_t bytes, double ours, double peer, const std::string& peerName)
{
    const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
    std::printf("%-34s ours %8.1f MB/s   %-12s %8.1f MB/s   ratio %.2f\n", what.c_str(), mb / ours, peerName.c_str(),
                mb / peer, ours / peer);
}

// A photograph-like image: gradients, texture and noise, `components` bytes a pixel.
inline Bytes ImageData(uint32_t width, uint32_t height, uint32_t components, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out(static_cast<size_t>(width) * height * components);
    size_t i = 0;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t c = 0; c < components; ++c) {
                const double v = 128 + 60 * std::sin(x / 97.0 + c) * std::cos(y / 61.0) + 20 * std::sin((x + y) / 7.0);
                out[i++] = static_cast<uint8_t>(std::clamp(v + static_cast<double>(rng() % 6), 0.0, 255.0));
            }
        }
    }
    return out;
}

}  // namespace ZavBench
