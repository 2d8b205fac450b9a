#include "usb/cups_request.h"

#include <sys/socket.h>

#include <cerrno>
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

}  // namespace

CUPSConnection::CUPSConnection(const std::string& host, int port, http_encryption_t encryption,
                               std::chrono::seconds timeout)
    : http_(httpConnect2(host.c_str(), port, nullptr, AF_UNSPEC, encryption, 1,
                         static_cast<int>(std::chrono::milliseconds(timeout).count()), nullptr)),
      timeout_(timeout)
{
    if (http_)
        httpSetTimeout(http_.get(), static_cast<double>(timeout.count()), GiveUp, nullptr);
}

IPPResponse SendCUPSRequest(const CUPSConnection& cups, ipp_t* request, const std::string& resource)
{
    const ipp_op_t operation = ippGetOperation(request);
    IPPResponse response(cupsDoRequest(cups.get(), request, resource.c_str()));
    if (!response) {
        if (httpError(cups.get()) == ETIMEDOUT)
            throw CUPSCommunicationException(std::string("CUPS server did not answer ") + ippOpString(operation) +
                                             " within " + std::to_string(cups.Timeout().count()) + " s");
        throw CUPSCommunicationException("Unable to query CUPS server");
    }
    return response;
}

bool IsIPPFailure(ipp_status_t status)
{
    return status > IPP_STATUS_OK_EVENTS_COMPLETE;
}

}  // namespace Kelpwood
