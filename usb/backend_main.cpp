// zav: the CUPS backend for the maker's USB label printers (see usb/backend.h).
#include <csignal>

#include "usb/backend.h"

int main(int argc, char** argv)
{
    // A closed reader shows as a write error, not as a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    return Kelpwood::RunBackend(argc, argv);
}
