// zavtool: the administrator's utility for label printers. Process set-up only; the
// program is RunZAVTool (tool/program.h).
#include <csignal>
#include <string>
#include <vector>

#include "tool/program.h"

int main(int argc, char** argv)
{
    // A printer or pipe that hung up must show as a failed write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return Kelpwood::ZAVTool::RunZAVTool(std::vector<std::string>(argv, argv + argc));
    } catch (...) {
        return 1;
    }
}
