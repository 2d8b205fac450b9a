// A resolved TCP endpoint: "host:port" turned into one socket address by the system
// resolver, and a connected stream socket to it on request.
//
//   "10.0.0.5:9100"    host "10.0.0.5", service "9100"
//   "printer:jetdirect" a service name of the services database works too
//   "fe80::1:9100"     split at the FIRST ":": host "fe80", service ":1:9100" (fails)
//
// Only the first address the resolver lists is kept and ever tried. A numeric service
// (what the resolver would read as a number: optional blanks and sign, then digits) must
// lie from 1 to 65535, and an empty one (port 0 to the resolver) is refused; the resolver
// itself would wrap a larger number into another port.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "common/exception.h"

namespace Kelpwood::Network {

// A text without ":", or a socket that could not be created or connected.
class AddressException : public Exception {
public:
    explicit AddressException(const std::string& message) : Exception(message) {}
};

class Address {
public:
    // Splits and resolves. Throws AddressException "Expected \"host:port\" format" when
    // the text has no ":". A failed resolution writes "Unable to resolve <text>: <reason>"
    // on standard error and leaves the object unresolved (IsValid false); nothing is thrown.
    explicit Address(const std::string& hostAndPort);

    bool IsValid() const { return length_ != 0; }

    // A new blocking stream socket connected to the address (close-on-exec); the caller
    // owns it. AddressException "Unable to create socket" (also for an unresolved
    // object) or "Unable to connect".
    int Connect() const;

    const sockaddr* GetSocketAddress() const { return reinterpret_cast<const sockaddr*>(&address_); }
    socklen_t GetLength() const { return length_; }
    int32_t GetFamily() const { return family_; }

private:
    sockaddr_storage address_{};
    socklen_t length_ = 0;
    int32_t family_ = 0;
};

// True when the resolver would take service as a port number rather than a name.
bool IsNumericService(const std::string& service);

}  // namespace Kelpwood::Network
