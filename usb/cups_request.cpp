#include "usb/cups_request.h"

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

IPPResponse SendCUPSRequest(http_t* http, ipp_t* request, const std::string& resource)
{
    IPPResponse response(cupsDoRequest(http, request, resource.c_str()));
    if (!response)
        throw CUPSCommunicationException("Unable to query CUPS server");
    return response;
}

bool IsIPPFailure(ipp_status_t status)
{
    return status > IPP_STATUS_OK_EVENTS_COMPLETE;
}

}  // namespace Kelpwood
