// The queue manager's dealings with the CUPS server over IPP: owned libcups objects, the
// exceptions, the connection with its time-out, reading a text value of an attribute and
// sending one request.
#pragma once

#include <cups/cups.h>

#include <chrono>
#include <memory>
#include <string>

#include "common/exception.h"

namespace Kelpwood {

// The CUPS server cannot be reached or refuses a request.
class CUPSCommunicationException : public Exception {
public:
    explicit CUPSCommunicationException(const std::string& message) : Exception(message) {}
};

// The CUPS server sent no answer to a request (it stayed silent for the time-out, or the
// connection broke), as opposed to answering with a refusal: nothing more can be asked of
// it in this run.
class CUPSNoAnswerException : public CUPSCommunicationException {
public:
    explicit CUPSNoAnswerException(const std::string& message) : CUPSCommunicationException(message) {}
};

// The USB printers cannot be listed.
class USBCommunicationException : public Exception {
public:
    explicit USBCommunicationException(const std::string& message) : Exception(message) {}
};

struct HTTPCloser {
    void operator()(http_t* http) const { httpClose(http); }
};
struct IPPDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using HTTPConnection = std::unique_ptr<http_t, HTTPCloser>;
using IPPResponse = std::unique_ptr<ipp_t, IPPDeleter>;

// An open connection to the CUPS server on which nothing waits for ever: connecting, and
// every wait of a request for the server to take or send bytes, gives up after `timeout`
// (a scheduler that has stopped answering would otherwise hold the run, and every run
// queued behind it, for good).
class CUPSConnection {
public:
    // Connects, or throws CUPSNoAnswerException "Unable to connect to CUPS server: <server>:
    // <reason>", where the server is "host:port" (a socket's path alone) and the reason
    // "timed out after 30 s", or what the system or libcups says ("Name or service not
    // known", "the connection was refused or the host cannot be reached").
    CUPSConnection(const std::string& host, int port, http_encryption_t encryption, std::chrono::seconds timeout);

    http_t* get() const { return http_.get(); }
    std::chrono::seconds Timeout() const { return timeout_; }

private:
    HTTPConnection http_;
    std::chrono::seconds timeout_;
};

// Value i of a text-like attribute (textWithLanguage, nameWithLanguage, or a tag from
// text 0x41 to mimeMediaType 0x49). std::invalid_argument for a null attribute or another
// tag ("IPP attribute ppd-name is not text (value tag integer)"), std::out_of_range for i
// past the values ("IPP attribute n has no value 2 (it has 2)").
std::string IPPAttributeString(ipp_attribute_t* attribute, int index);

// Sends the request (consumed) to the resource; the response is the caller's, refusals
// included. No response throws CUPSNoAnswerException: "CUPS server did not answer
// CUPS-Get-Printers within 30 s" when the server stayed silent for the connection's
// time-out, else "Unable to query CUPS server".
IPPResponse SendCUPSRequest(const CUPSConnection& cups, ipp_t* request, const std::string& resource);

// True for a status above successful-ok-events-complete, which counts as a refusal.
bool IsIPPFailure(ipp_status_t status);

}  // namespace Kelpwood
