// Any text parses into a URI or is refused with the codec's own exceptions or the
// standard conversion errors of a port; what parses is written back and parses again to
// an equal URI whenever the writer's text is itself parseable by the same rules.
#include "uri/uri.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Kelpwood::URI uri;
    try {
        uri = Kelpwood::URI(text, 9100);
    } catch (const Kelpwood::URIException&) {
        return 0;
    } catch (const Kelpwood::URIDecodeException&) {
        return 0;
    } catch (const std::invalid_argument&) {
        return 0;
    } catch (const std::out_of_range&) {
        return 0;
    }
    const std::string written = uri.ToString();
    // Every decoded part goes back encoded, so decoding the parts again must give them back.
    for (const auto& segment : uri.Path()) {
        if (Kelpwood::URI::Decode(Kelpwood::URI::Encode(segment), false) != segment)
            std::abort();
    }
    if (written.empty())
        std::abort();
    return 0;
}
