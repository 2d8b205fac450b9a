// The CUPS backend `zav`: device discovery and the copy of a job to a USB printer.
//
//   zav                                        discovery: one line per attached printer
//   zav job-id user title copies options [file]   job mode: the job (from file, else
//                                              standard input) to the printer named by
//                                              DEVICE_URI
//
// An argument count (program name included) of 4 or less asks for discovery. The job is
// read with read(2), so a read error (a folder, a closed descriptor, a broken pipe) is
// told from the end of the input. A job file is sent `copies` times (JobCopies), one copy
// after another in one claim of the printer, read again from its start for each; standard
// input once, as a filter made the copies. A job file that cannot seek (a pipe, a FIFO)
// is read once: sent when one copy is asked, and refused before the printer is looked up
// when more are, with an error line naming the file. The job goes only to the printer at
// the URI's port path with the URI's product id, when it has one (port_path.h); its
// writes wait for a printer that pauses, and SIGTERM (CUPS cancelling the job) ends the
// program at once by its default action.
// Exit statuses: 0 discovery done, or the whole job read and written; 1 discovery
// failed, or the job was not (wholly) delivered: no such printer attached, the job file
// not opened or, for more than one copy, not readable again from its start, a failed read
// or write, so CUPS keeps the job; 4 no usable DEVICE_URI (unset, no URI, a host or
// product id that names no printer), or an exception in job mode.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "uri/uri.h"
#include "usb/device_discovery.h"

namespace Kelpwood {

// A text for a discovery line's quotes: a backslash before every backslash and double
// quote, a blank for every control character.
std::string QuoteDiscoveryText(std::string_view text);

// The longest line cups-deviced reads from a backend, its newline included.
constexpr size_t MaxDiscoveryLine = 2047;

// A printer's discovery line: "direct ", the device URI, then the make-and-model, the
// model and the device ID, each made printable UTF-8 (PrintableText, as printer-info is)
// and quoted (QuoteDiscoveryText), separated by blanks, and a newline. The line is at most
// MaxDiscoveryLine bytes: the URI is never shortened, and the room that is left is shared
// among the three quoted texts, shortest first, each taking at most an equal share of
// what the texts before it left. So texts that fit keep everything and the longest are
// cut to about the same length, from their end (a device ID keeps its leading MFG and MDL
// fields). A cut falls between characters, never inside a backslash pair.
std::string DiscoveryLine(const DeviceDescription& device);

// One DiscoveryLine per discovered printer, flushed after each. Nothing when libusb has
// no bus list.
void ListDevices(std::ostream& out);

// DEVICE_URI parsed with no default port (ParseDeviceURI). False when it is not set, or
// (with a line on standard error that names the URI) when it is no URI.
bool GetDeviceURI(URI& uri);

// The whole program; returns the exit status.
int RunBackend(int argc, const char* const* argv);

}  // namespace Kelpwood
