// The queues of the default CUPS server (cupsServer: the CUPS_SERVER environment
// variable, the client configuration, else the local scheduler) with their device URIs.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Kelpwood::ZAVTool {

// (queue name, device URI text), in the order of the server's answer, for every printer
// that reports both. One CUPS-Get-Printers request asking for "printer-name" and
// "device-uri"; a server that cannot be reached or answers nothing gives an empty list.
// The URIs are not parsed here: one queue's odd URI must not break the lookup of another.
std::vector<std::pair<std::string, std::string>> ListCUPSPrinters();

}  // namespace Kelpwood::ZAVTool
