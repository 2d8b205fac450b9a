/*
 * Sends one CUPS-Get-Printers request and walks the flat attribute list of the answer, pairing
 * each printer's name with its device URI. The response is held by a unique_ptr with IPPDeleter,
 * so it is freed on every return. FirstString filters each attribute by name and value tag, and
 * the group tag marks where one printer's attributes end and the next begin.
 */
#include "tool/cups_printers.h"

#include <cups/cups.h>

#include <cstring>
#include <memory>

namespace Kelpwood::ZAVTool {

namespace {

struct IPPDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};

// The attribute's first value when it has the name and the value tag, else null.
const char* FirstString(ipp_attribute_t* attribute, const char* name, ipp_tag_t tag)
{
    // A nameless attribute, or one with another value tag, gives null, so the caller's else-if
    // chain goes on to the next name.
    const char* attributeName = ippGetName(attribute);
    if (!attributeName || std::strcmp(attributeName, name) != 0 || ippGetValueTag(attribute) != tag)
        return nullptr;
    return ippGetString(attribute, 0, nullptr);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ListCUPSPrinters()
{
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    // Any other attribute in the answer is skipped, because FirstString matches only these two
    // names.
    static const char* const kRequested[] = {"printer-name", "device-uri"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kRequested);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    // cupsDoRequest consumes the request.
    const std::unique_ptr<ipp_t, IPPDeleter> response(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));

    std::vector<std::pair<std::string, std::string>> printers;
    if (!response)
        return printers;
    std::string name, deviceURI;
    bool inPrinterGroup = false;
    for (ipp_attribute_t* attribute = ippFirstAttribute(response.get()); attribute;
         attribute = ippNextAttribute(response.get())) {
        // Attributes outside a printer group end the current run, so a printer that lacks one
        // field never borrows it from its neighbour.
        if (ippGetGroupTag(attribute) != IPP_TAG_PRINTER) {
            inPrinterGroup = false;
            continue;
        }
        if (!inPrinterGroup) {
            // A new run of printer attributes starts from nothing.
            inPrinterGroup = true;
            name.clear();
            deviceURI.clear();
        }
        if (const char* value = FirstString(attribute, "printer-name", IPP_TAG_NAME))
            name = value;
        else if (const char* value = FirstString(attribute, "device-uri", IPP_TAG_URI))
            deviceURI = value;
        // A pair is emitted as soon as both values are known, in either order. Clearing both means
        // a second device-uri in the same group waits for a new name.
        if (!name.empty() && !deviceURI.empty()) {
            printers.emplace_back(name, deviceURI);
            name.clear();
            deviceURI.clear();
        }
    }
    return printers;
}

}  // namespace Kelpwood::ZAVTool
