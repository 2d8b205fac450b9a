// The utility's one connection to a label printer: standard output ("-"), a character
// device (a path starting with "/"), a TCP endpoint ("host:port"), or a CUPS queue whose
// device URI has the "socket" scheme (found over IPP on the default CUPS server, so the
// CUPS_SERVER environment variable applies).
//
// A Printer is made unconnected; the first Write, Read or SendCommand connects it and
// later calls reuse the connection. An opener that failed is never run again: every
// later call fails with "Unable to connect to device". Destruction runs the closer.
//
// Every command leaves in exactly one write(2); a short write is an error, not retried.
// A read has one time-out for the whole read, however many pieces the answer comes in.
#pragma once

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/exception.h"
#include "common/zolc_commands.h"
#include "uri/uri.h"

namespace Kelpwood::ZAVTool {

// Finding or resolving the printer failed.
class PrinterException : public Exception {
public:
    explicit PrinterException(const std::string& message) : Exception(message) {}
};

class Printer {
public:
    using Opener = std::function<int()>;       // a descriptor, or -1 for failure
    using Closer = std::function<void(int)>;   // releases a descriptor (maybe -1)

    Printer() = default;
    Printer(std::string name, Opener opener, Closer closer, bool fromCUPS);
    Printer(Printer&& other) noexcept;
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;
    Printer& operator=(Printer&&) = delete;
    ~Printer();

    // "-": standard output, named "stdout". A path starting with "/": a character device
    // (opened at connection, refused there when it is anything else). Any other name: the
    // CUPS queue of that name, or the first queue of the server's list for "". Only the
    // chosen queue's device URI is read. PrinterException "No suitable printer found" /
    // "Unknown printer: <name>"; FromURI's and FromNetworkName's failures; URIException
    // "Invalid URI: <uri>" for a device URI the codec cannot read.
    static Printer FromName(const std::string& name);
    // "host:port", resolved now (Network::Address), connected later. AddressException
    // without ":"; PrinterException "Unable to resolve \"<text>\"".
    static Printer FromNetworkName(const std::string& hostAndPort);
    // A "socket" URI's host and port; PrinterException "Unsupported printer connection
    // type, only \"socket\" printers accepted" for any other scheme.
    static Printer FromURI(const URI& uri);

    // Opens the connection unless it is open. IOException "Unable to connect to device"
    // (the opener failed, now or before) or "No method to connect to device"; the
    // opener's own exceptions pass unchanged and leave the printer unconnected.
    void Connect();

    // Connect, then one write of all the bytes (none for empty content).
    void Write(const std::string& bytes);
    void Write(const std::vector<uint8_t>& bytes);
    // Connect, then copies the descriptor to the printer with read(2) until its end, one
    // write per block of at most 4096 bytes. IOException "Unexpected read error before
    // end of input" when a read fails; blocks written before stay written.
    void WriteFrom(int inputDescriptor);

    // Connect, then fills the whole buffer within timeoutMilliseconds in total (a
    // negative time-out counts as 0, one over a day as a day).
    // IOException "Timed out waiting for data from printer", "Unable to wait for data
    // from printer" (poll failed), "Unable to read any data from printer" (end of stream
    // or read error, also after part of the buffer was filled; what arrived stays).
    void Read(std::vector<uint8_t>& buffer, int64_t timeoutMilliseconds);

    // One framed command: "{", the filled template, "|}" and LF, in one write. The
    // template's CommandException passes out and nothing is sent.
    template <typename... Values>
    void SendCommand(const std::string& commandTemplate, Values&&... values)
    {
        std::ostringstream command;
        command << '{';
        ZOLCCommands::FormatCommand(command, commandTemplate, std::forward<Values>(values)...);
        command << "|}\n";
        Write(command.str());
    }

    const std::string& GetName() const { return name_; }
    bool IsFromCUPS() const { return fromCUPS_; }

    // Rewrites the insertion line of the queue's PPD file in the build's PPD folder and
    // prints the stored value on standard output (tool/insertion_editor.h).
    void SetInsertion(const std::string& insertionName, const std::string& typeWord, const std::string& value);

private:
    void WriteBytes(const void* bytes, std::size_t length);

    int descriptor_ = -1;
    bool fromCUPS_ = false;
    bool connectAttempted_ = false;
    std::string name_ = "unknown";
    Opener opener_;
    Closer closer_;
};

// One write(2) of the whole buffer; nothing for length 0. IOException "Invalid file
// descriptor", "Unable to write to device" (write failed, a closed peer included: SIGPIPE
// must be ignored), "Unable to write all data to device" (short write).
void WriteAll(int descriptor, const void* bytes, std::size_t length);

}  // namespace Kelpwood::ZAVTool
