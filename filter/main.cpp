// rastertozav: the CUPS filter. Argument handling and exit statuses only; the work
// lives in the filter library.
#include "common/version.h"

#include <iostream>

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::cerr << Kelpwood::VersionString << std::endl;
        return 0;
    }
    return 1;
}
