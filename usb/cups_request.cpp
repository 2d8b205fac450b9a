#include "usb/cups_request.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Kelpwood {

std::string IPPAttributeString(ipp_attribute_t* attribute, int index)
{
    if (!attribute)
        throw std::invalid_argument("No IPP attribute to read a text from");
    const char* name = ippGetName(attribute);
    const std::string what = std::string("IPP attribute ") + (name ? name : "(unnamed)");
    const int count = ippGetCount(attribute);
    if (index < 0 || index >= count)
        throw std::out_of_range(what + " has no value " + std::to_string(index) + " (it has " +
                                std::to_string(count) + ")");
    const ipp_tag_t tag = ippGetValueTag(attribute);
    const bool textLike = tag == IPP_TAG_TEXTLANG || tag == IPP_TAG_NAMELANG ||
                          (tag >= IPP_TAG_TEXT && tag <= IPP_TAG_MIMETYPE);
    if (!textLike)
        throw std::invalid_argument(what + " is not text (value tag " + ippTagString(tag) + ")");
    const char* text = ippGetString(attribute, index, nullptr);
    return text ? std::string(text) : std::string();
}

namespace {

// libcups asks this when a wait has lasted the connection's time-out: 0 gives up.
int GiveUp(http_t*, void*)
{
    return 0;
}

// "host:port" as a message names the server; a local socket's path alone.
std::string ServerText(const std::string& host, int port)
{
    if (!host.empty() && host[0] == '/')
        return host;
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return shown + ":" + std::to_string(port);
}

// Why a connection failed, from the errno libcups kept. libcups reports every address
// that refused or could not be reached as EHOSTDOWN, so that is said as what it means.
std::string ConnectFailure(int error, std::chrono::seconds timeout)
{
    if (error == ETIMEDOUT)
        return "timed out after " + std::to_string(timeout.count()) + " s";
    if (error == EHOSTDOWN)
        return "the connection was refused or the host cannot be reached";
    if (error != 0)
        return std::strerror(error);
    const char* text = cupsLastErrorString();
    return text && *text ? text : "libcups gave no reason";
}

}  // namespace

CUPSConnection::CUPSConnection(const std::string& host, int port, http_encryption_t encryption,
                               std::chrono::seconds timeout)
    // A time-out of 0 makes the connection without opening it, so that a failure to open
    // it leaves its reason in httpError.
    : http_(httpConnect2(host.c_str(), port, nullptr, AF_UNSPEC, encryption, 1, 0, nullptr)), timeout_(timeout)
{
    const std::string prefix = "Unable to connect to CUPS server: " + ServerText(host, port) + ": ";
    if (!http_)
        throw CUPSNoAnswerException(prefix + ConnectFailure(0, timeout));
    httpSetTimeout(http_.get(), static_cast<double>(timeout.count()), GiveUp, nullptr);
    if (httpReconnect2(http_.get(), static_cast<int>(std::chrono::milliseconds(timeout).count()), nullptr) != 0)
        throw CUPSNoAnswerException(prefix + ConnectFailure(httpError(http_.get()), timeout));
}

IPPResponse SendCUPSRequest(const CUPSConnection& cups, ipp_t* request, const std::string& resource)
{
    const ipp_op_t operation = ippGetOperation(request);
    IPPResponse response(cupsDoRequest(cups.get(), request, resource.c_str()));
    if (!response) {
        if (httpError(cups.get()) == ETIMEDOUT)
            throw CUPSNoAnswerException(std::string("CUPS server did not answer ") + ippOpString(operation) +
                                        " within " + std::to_string(cups.Timeout().count()) + " s");
        throw CUPSNoAnswerException("Unable to query CUPS server");
    }
    return response;
}

bool IsIPPFailure(ipp_status_t status)
{
    return status > IPP_STATUS_OK_EVENTS_COMPLETE;
}

}  // namespace Kelpwood
