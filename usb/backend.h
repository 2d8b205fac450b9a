// The CUPS backend `zav`: device discovery and the copy of a job to a USB printer.
//
//   zav                                        discovery: one line per attached printer
//   zav job-id user title copies options [file]   job mode: the job (from file, else
//                                              standard input) to the printer named by
//                                              DEVICE_URI
//
// An argument count (program name included) of 4 or less asks for discovery. The job is
// read with read(2), so a read error (a folder, a closed descriptor, a broken pipe) is
// told from the end of the input. The job goes only to the printer at the URI's port path
// with the URI's product id (port_path.h). Exit statuses: 0 discovery done, or the whole
// job read and written; 1 discovery failed, or the job was not (wholly) delivered: no
// such printer attached, the job file not opened, a failed read or write, so CUPS keeps
// the job; 4 no usable DEVICE_URI (unset, no URI, a host or product id that names no
// printer), or an exception in job mode.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "uri/uri.h"

namespace Kelpwood {

// A text for a discovery line's quotes: a backslash before every backslash and double
// quote, a blank for every control character.
std::string QuoteDiscoveryText(std::string_view text);

// One line per discovered printer: "direct ", the device URI, then the make-and-model,
// the model and the device ID, each quoted, separated by blanks. Nothing when libusb has
// no bus list.
void ListDevices(std::ostream& out);

// DEVICE_URI parsed with no default port (ParseDeviceURI). False when it is not set, or
// (with a line on standard error that names the URI) when it is no URI.
bool GetDeviceURI(URI& uri);

// The whole program; returns the exit status.
int RunBackend(int argc, const char* const* argv);

}  // namespace Kelpwood
