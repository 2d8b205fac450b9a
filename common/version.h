// The driver's version, printed by the programs for --version.
#pragma once

#include <string>

namespace Kelpwood {
extern const std::string VersionString;
}
