// Which installed PPD serves which printer model: the normalised *ModelName and every
// *Product of each PPD, mapped to the PPD's ppd-name (its path under the model folder).
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "usb/queue_names.h"

namespace Kelpwood {

using ModelTable = std::unordered_map<std::string, std::string>;

// Reads modelFolder + "/" + ppd-name for each name, in order; later entries replace
// earlier ones for the same model, across PPDs too. A name that is absolute or climbs out
// of the folder with "..", and a file that is not a readable regular file, are skipped
// silently; a PPD that libcups cannot parse gets a LOG_WARNING "Unable to parse PPD: "
// report and is skipped.
ModelTable BuildModelTable(const std::string& modelFolder, const std::vector<std::string>& ppdNames,
                           const QueueLog& log);

}  // namespace Kelpwood
