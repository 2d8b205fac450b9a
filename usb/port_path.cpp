/*
 * Converts between an 8-byte port path with a product id and the "zav" device URI text, and reads
 * both back strictly. DeviceURIText packs the path big-endian into the host. ParseDeviceURI turns
 * each codec error into a DeviceURIException. DevicePathFromURI and DeviceProductFromURI then each
 * check and decode their own part of the parsed URI. DecimalNumber is the strict reader that both
 * of them share.
 */
#include "usb/port_path.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "common/logger.h"

namespace Kelpwood {

namespace {

// The value of a text of decimal digits only (at least one) when it is at most `max`.
std::optional<uint64_t> DecimalNumber(std::string_view text, uint64_t max)
{
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        // The bound is tested before multiplying, so nothing wraps: value*10+digit ≤ max holds
        // exactly when value ≤ (max−digit)/10 in integer division. With max 65535, value 6553 and
        // digit 6 gives (65535−6)/10 = 6552, so 65536 is refused; digit 5 gives 6553, so 65535
        // passes.
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

[[noreturn]] void ThrowUnusable(std::string_view text, const std::string& why)
{
    throw DeviceURIException("Unusable device URI " + LogSafe(text) + ": " + why);
}

}  // namespace

std::string DeviceURIText(const USBPortPath& path, uint16_t product)
{
    uint64_t number = 0;
    for (const uint8_t byte : path)
        number = (number << 8) | byte;
    return "zav://" + std::to_string(number) + "/?p=" + std::to_string(product);
}

URI ParseDeviceURI(const std::string& text)
{
    try {
        return URI(text, -1);
    } catch (const URIException&) {
        throw DeviceURIException("Invalid URI: " + LogSafe(text));
    } catch (const URIDecodeException& e) {
        throw DeviceURIException(std::string(e.what()) + " in URI " + LogSafe(text));
    } catch (const std::invalid_argument&) {
        // The codec's only standard errors come from reading the port.
        throw DeviceURIException("Invalid port number in URI " + LogSafe(text));
    } catch (const std::out_of_range&) {
        throw DeviceURIException("Invalid port number in URI " + LogSafe(text));
    }
}

USBPortPath DevicePathFromURI(const URI& uri, std::string_view text)
{
    const std::optional<uint64_t> number = DecimalNumber(uri.Host(), std::numeric_limits<uint64_t>::max());
    if (!number)
        ThrowUnusable(text, "the host \"" + LogSafe(uri.Host()) + "\" is not a decimal number of at most 64 bits");
    USBPortPath path{};
    // This is the reverse of DeviceURIText's loop: byte i takes bits 8*(7−i) and up, so byte 0
    // gets the top 8 bits. Host 144397762564194304 gives {2,1,1,0,0,0,0,0}.
    for (size_t i = 0; i < path.size(); ++i)
        path[i] = static_cast<uint8_t>(*number >> (8 * (path.size() - 1 - i)));
    return path;
}

std::optional<uint16_t> DeviceProductFromURI(const URI& uri, std::string_view text)
{
    const std::string* value = nullptr;
    for (const URI::QueryPair& pair : uri.Query()) {
        if (pair.first != "p")
            continue;
        // A second p= is refused rather than one of the two being picked, so the product condition
        // can't be read two ways.
        if (value)
            ThrowUnusable(text, "more than one product id (p=)");
        value = &pair.second;
    }
    if (!value)
        return std::nullopt;
    const std::optional<uint64_t> product = DecimalNumber(*value, std::numeric_limits<uint16_t>::max());
    if (!product)
        ThrowUnusable(text, "the product id \"" + LogSafe(*value) + "\" is not a decimal number of at most 65535");
    return static_cast<uint16_t>(*product);
}

bool IsAnyPath(const USBPortPath& path)
{
    return std::all_of(path.begin(), path.end(), [](uint8_t byte) { return byte == 0; });
}

}  // namespace Kelpwood
