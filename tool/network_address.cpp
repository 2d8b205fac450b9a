/*
 * Turns "host:port" text into one stream socket address and connects to it. The constructor splits
 * at the first colon, rejects an empty, zero, negative or too large numeric port itself, and asks
 * getaddrinfo for stream addresses of any family, keeping only the first result. A failure there
 * is only printed to standard error and the stored address is not set. Connect opens a socket of
 * the stored family and connects it to that address.
 */
#include "tool/network_address.h"

#include <netdb.h>
#include <unistd.h>

#include <cstring>
#include <iostream>

namespace Kelpwood::Network {

namespace {

// Space plus tab through carriage return ('\t', '\n', '\v', '\f', '\r').
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The port of a numeric service when it lies from 1 to 65535, else 0.
unsigned UsablePort(const std::string& service)
{
    // Called only after IsNumericService passed, so every character after the sign is a digit.
    std::size_t i = 0;
    while (i < service.size() && IsBlank(service[i]))
        ++i;
    if (i < service.size() && (service[i] == '+' || service[i] == '-')) {
        if (service[i] == '-')
            return 0;
        ++i;
    }
    unsigned port = 0;
    for (; i < service.size(); ++i) {
        port = port * 10 + static_cast<unsigned>(service[i] - '0');
        // Checking after each digit keeps the value from overflowing: "70000" gives 0, "+080"
        // gives 80.
        if (port > 65535)
            return 0;
    }
    return port;
}

}  // namespace

// Optional leading blanks, one optional sign, then at least one digit and nothing else: "  +8" is
// numeric, but "+" and "8 " are not.
bool IsNumericService(const std::string& service)
{
    std::size_t i = 0;
    while (i < service.size() && IsBlank(service[i]))
        ++i;
    if (i < service.size() && (service[i] == '+' || service[i] == '-'))
        ++i;
    if (i == service.size())
        return false;
    for (; i < service.size(); ++i)
        if (!IsDigit(service[i]))
            return false;
    return true;
}

Address::Address(const std::string& hostAndPort)
{
    // The first colon splits the text, so a host that itself contains colons is not taken whole.
    const std::size_t colon = hostAndPort.find(':');
    if (colon == std::string::npos)
        throw AddressException("Expected \"host:port\" format");
    const std::string host = hostAndPort.substr(0, colon);
    const std::string service = hostAndPort.substr(colon + 1);

    // The resolver reads an empty service as port 0.
    if (service.empty() || (IsNumericService(service) && UsablePort(service) == 0)) {
        // Port 0, a negative port or one above 65535 gets the resolver's own bad-service message,
        // and the object is left without an address.
        std::cerr << "Unable to resolve " << hostAndPort << ": " << gai_strerror(EAI_SERVICE) << std::endl;
        return;
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    const int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &results);
    if (error != 0) {
        std::cerr << "Unable to resolve " << hostAndPort << ": " << gai_strerror(error) << std::endl;
        return;
    }
    // An empty result, or one too large for the stored address, is skipped, but the list is still
    // freed.
    if (results->ai_addrlen > 0 && results->ai_addrlen <= sizeof address_) {
        std::memcpy(&address_, results->ai_addr, results->ai_addrlen);
        length_ = results->ai_addrlen;
        family_ = results->ai_family;
    }
    freeaddrinfo(results);
}

int Address::Connect() const
{
    // SOCK_CLOEXEC keeps the descriptor from passing to programs this process starts.
    const int fd = ::socket(family_, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw AddressException("Unable to create socket");
    if (::connect(fd, GetSocketAddress(), length_) != 0) {
        ::close(fd);
        throw AddressException("Unable to connect");
    }
    return fd;
}

}  // namespace Kelpwood::Network
