/*
 * Defines the version string that the driver's programs print.
 */
#include "common/version.h"

namespace Kelpwood {
const std::string VersionString = "2.09";
}
