// rastertozav: the CUPS filter. Process set-up and exit status only; the job itself is
// RunFilterProgram (filter/filter_program.h).
#include <malloc.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "filter/filter_program.h"

int main(int argc, char** argv)
{
    // A closed pipe to the backend must show as a failed write, not kill the filter.
    std::signal(SIGPIPE, SIG_IGN);
    // Standard streams with buffers of their own, not stdio's: raster bytes are read and
    // commands written in blocks instead of a call per character, and a failed write
    // still shows in the stream's state.
    std::ios::sync_with_stdio(false);
    std::cin.tie(nullptr);
    // Every page allocates and frees buffers of its own size. Keeping freed memory in the
    // heap (instead of returning it to the system and faulting it in again for the next
    // page) makes later pages reuse it; memory stays bounded by the largest page.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    try {
        const std::vector<std::string> arguments(argv, argv + argc);
        return Kelpwood::RunFilterProgram(arguments, std::getenv("PPD"), std::cin, std::cout, std::cerr);
    } catch (...) {
        return 1;
    }
}
