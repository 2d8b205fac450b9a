#include "usb/cups_request.h"

#include <stdexcept>

namespace Kelpwood {

std::string IPPAttributeString(ipp_attribute_t* attribute, int index)
{
    if (!attribute)
        throw std::invalid_argument("attr");
    if (index < 0 || index >= ippGetCount(attribute))
        throw std::out_of_range("index");
    const ipp_tag_t tag = ippGetValueTag(attribute);
    const bool textLike = tag == IPP_TAG_TEXTLANG || tag == IPP_TAG_NAMELANG ||
                          (tag >= IPP_TAG_TEXT && tag <= IPP_TAG_MIMETYPE);
    if (!textLike)
        throw std::invalid_argument("attr");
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
