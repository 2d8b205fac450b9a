// A URI split into its parts, as CUPS device and printer URIs use them:
//
//   scheme ":" [ "//" [ user [ ":" password ] "@" ] host [ ":" port ] ] path [ "?" query ] [ "#" fragment ]
//
// Every part but the host is held percent-decoded; the host is kept exactly as written
// (never decoded, never encoded). Parsing rules worth knowing:
//  - the scheme is the text before the first ":"; the fragment the text after the last "#";
//  - with "//", the authority runs to the first "/" after it, the path to the first "?" after
//    that "/", the query after it; without a "/" there is no path and no query, and a "?"
//    stays part of the authority ("socket://h?x=1" has the host "h?x=1");
//  - without "//", the authority is empty and the path is split at ":" ("urn:a:b");
//  - the default port applies only to an authority that has no port of its own;
//  - bracketed IPv6 hosts are not recognised: their first ":" is taken as the port separator.
// Writing gives lower-case percent escapes, "/" for an authority without path segments, and
// the port whenever it is 0 or more.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/exception.h"

namespace Kelpwood {

// The text holds no ":".
class URIException : public Exception {
public:
    explicit URIException(const std::string& message) : Exception(message) {}
};

// A percent escape is cut short or is not hexadecimal.
class URIDecodeException : public Exception {
public:
    explicit URIDecodeException(const std::string& message) : Exception(message) {}
};

class URI {
public:
    struct Authority {
        std::string user;      // decoded
        std::string password;  // decoded
        std::string host;      // as written
        int32_t port = -1;     // -1: none

        // True when user, password and host are all empty (the port is not looked at).
        bool IsEmpty() const { return user.empty() && password.empty() && host.empty(); }
        bool operator==(const Authority&) const = default;
    };

    using QueryPair = std::pair<std::string, std::string>;

    URI() = default;

    // Parses text. Throws URIException (no ":"), URIDecodeException (bad escape), and the
    // standard invalid-argument or out-of-range error for a port text that is no number
    // or does not fit 32 bits ('socket://h:', 'socket://[::1]:9100').
    URI(const std::string& text, int32_t defaultPort);

    bool operator==(const URI&) const = default;

    // True when scheme, user, password, host, path, query and fragment are all empty.
    bool IsEmpty() const;
    // Back to the default state (port -1).
    void Clear();

    const std::string& Scheme() const { return scheme_; }
    const std::string& Host() const { return authority_.host; }
    int32_t Port() const { return authority_.port; }
    const std::vector<std::string>& Path() const { return path_; }
    const std::vector<QueryPair>& Query() const { return query_; }
    const std::string& Fragment() const { return fragment_; }
    const Authority& GetAuthority() const { return authority_; }

    void SetScheme(const std::string& scheme) { scheme_ = scheme; }
    void SetHost(const std::string& host) { authority_.host = host; }
    void SetPort(int32_t port) { authority_.port = port; }
    void AddPathSegment(const std::string& segment) { path_.push_back(segment); }

    // The path as written: "/"-joined after a non-empty authority (just "/" with no
    // segments), ":"-joined without one; every segment percent-encoded.
    std::string PathString() const;
    // The text operator<< writes.
    std::string ToString() const;

    // Percent escapes: decoding reads "+" as a space when plusIsSpace is set; encoding
    // keeps 0x21-0x7E except the reserved "!*'{};:@&=+$,/?#[]%" and escapes all else.
    static std::string Decode(const std::string& text, bool plusIsSpace);
    static std::string Encode(const std::string& text);

private:
    static Authority ParseAuthority(const std::string& text, int32_t defaultPort);
    static std::vector<std::string> SplitPath(const std::string& text, char separator);
    static std::vector<QueryPair> ParseQuery(const std::string& text);
    [[noreturn]] static void ThrowInvalidEscape();

    std::string scheme_;
    Authority authority_;
    std::vector<std::string> path_;
    std::vector<QueryPair> query_;
    std::string fragment_;
};

// Writes the URI text; a URI with an empty scheme writes "<Invalid URI>".
std::ostream& operator<<(std::ostream& out, const URI& uri);

}  // namespace Kelpwood
