// zav copying a large job to a printer on the fake USB bus, against dd copying the same job
// in 4096-byte blocks to /dev/null, by the CPU time (user + system) of each process. Both
// read the job on standard input and write their messages into a pipe, as a backend run by
// CUPS does; the fake counts the bytes the printer takes, which must be the whole job.
//
//   usb_bench [MiB (default 256)] [runs (default 5)]
//
// Prints one line per program and the ratio zav / dd (the aim: 2 or less).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tests/fakes/fake_usb.h"

namespace {

namespace fs = std::filesystem;

struct Run {
    double cpuSeconds = 0;
    int status = -1;
    std::string err;  // what the program wrote on standard error (the last 4 KiB)
};

// Runs the program with the job on standard input, standard output on /dev/null and
// standard error into a pipe read here; the child's CPU time comes from wait4.
Run RunChild(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& job)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(2);
    }
    if (pid == 0) {
        const int in = ::open(job.c_str(), O_RDONLY);
        const int out = ::open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(pipeEnds[1], 2) < 0)
            _exit(127);
        ::close(pipeEnds[0]);
        for (const std::string& variable : env)
            ::putenv(const_cast<char*>(variable.c_str()));
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    ::close(pipeEnds[1]);
    Run run;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
        run.err.append(buffer, static_cast<size_t>(n));
        if (run.err.size() > 8192)
            run.err.erase(0, run.err.size() - 4096);
    }
    ::close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) {
        std::perror("wait4");
        std::exit(2);
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    return run;
}

void Check(bool ok, const std::string& what)
{
    if (!ok) {
        std::fprintf(stderr, "usb_bench: %s\n", what.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    if (argc > 2)
        ZavBench::gRepetitions = std::max(1, std::atoi(argv[2]));
    Check(mebibytes > 0 && mebibytes <= 65536, "the job size must be 1 to 65536 MiB");
    const uint64_t size = mebibytes << 20;

    char folderTemplate[] = "/tmp/zav-usb-bench-XXXXXX";
    Check(::mkdtemp(folderTemplate) != nullptr, "cannot make a temporary folder");
    const fs::path folder = folderTemplate;
    const fs::path job = folder / "job", bus = folder / "bus", count = folder / "count";
    {
        std::mt19937_64 random(42);
        std::vector<uint64_t> block(1 << 17);
        std::ofstream out(job, std::ios::binary);
        for (uint64_t written = 0; written < size; written += block.size() * 8) {
            std::generate(block.begin(), block.end(), random);
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(std::min<uint64_t>(block.size() * 8, size - written)));
        }
        std::ofstream description(bus);
        description << "count " << count.string() << "\nbus\ndevice 0x3a7c 513\n  id MFG:KORVANE;MDL:Bench;\n";
        Check(out.flush() && description.flush(), "cannot write the job and the bus description");
    }

    const std::vector<std::string> zav = {ZAV_BENCH_ZAV, "1", "bench", "job", "1", ""};
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::vector<std::string> zavEnv = {
        std::string("LD_PRELOAD=") + ZAV_BENCH_FAKE_USB, std::string(ZAV_FAKE_USB_BUS_VARIABLE "=") + bus.string(),
        "DEVICE_URI=zav://144397762564194304/?p=513",
        // A sanitizer build checks that its runtime is loaded first; the preloaded fake is.
        std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
    const std::vector<std::string> dd = {ZAV_BENCH_DD, "of=/dev/null", "bs=4096"};

    double bestZav = 1e30, bestDd = 1e30;
    for (int i = 0; i < ZavBench::gRepetitions; ++i) {
        fs::remove(count);
        const Run ours = RunChild(zav, zavEnv, job);
        const std::string done = "INFO: All " + std::to_string(size) + " bytes written successfully\n";
        Check(ours.status == 0 && ours.err.size() >= done.size() &&
                  ours.err.compare(ours.err.size() - done.size(), done.size(), done) == 0,
              "zav failed (status " + std::to_string(ours.status) + "):\n" + ours.err);
        std::ifstream counted(count);
        int device = 0;
        uint64_t taken = 0;
        Check(counted >> device >> taken && taken == size,
              "the printer took " + std::to_string(taken) + " bytes of " + std::to_string(size));
        bestZav = std::min(bestZav, ours.cpuSeconds);

        const Run peer = RunChild(dd, {}, job);
        Check(peer.status == 0, "dd failed:\n" + peer.err);
        bestDd = std::min(bestDd, peer.cpuSeconds);
    }
    fs::remove_all(folder);

    std::printf("job of %llu MiB, best CPU time of %d runs each\n", static_cast<unsigned long long>(mebibytes),
                ZavBench::gRepetitions);
    std::printf("  zav over the fake bus   %7.3f s\n", bestZav);
    std::printf("  dd bs=4096              %7.3f s\n", bestDd);
    ZavBench::Report("zav copy (CPU time)", size, bestZav, bestDd, "dd bs=4096");
    return 0;
}
