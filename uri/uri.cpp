/*
 * Splits a URI text into scheme, authority, path segments, query pairs and fragment, and writes it
 * back. The constructor cuts the fragment off at the last "#", then either separates a "//"
 * authority, "/" path and "?" query, or splits the whole remainder at ":". Every piece but the
 * scheme, host and port goes through Decode. operator<< rebuilds the text through Encode, and
 * ToString collects what it writes. Decode and Encode are static and share only the
 * reserved-character set.
 */
#include "uri/uri.h"

#include <sstream>
#include <unordered_set>

namespace Kelpwood {

namespace {

// Indexed by nibble: the byte 0x2F is written as "%2f".
constexpr char kHexDigits[] = "0123456789abcdef";

// The characters that are always escaped, even though they are printable.
const std::unordered_set<char>& ReservedCharacters()
{
    // Built once, on the first call.
    static const std::unordered_set<char> reserved = [] {
        const std::string literal = "!*'{};:@&=+$,/?#[]%";
        return std::unordered_set<char>(literal.begin(), literal.end());
    }();
    return reserved;
}

void WriteQueryParameter(std::ostream& out, const URI::QueryPair& pair)
{
    out << URI::Encode(pair.first);
    // A pair with an empty value is written without "=", so "a=" and "a" both come back as "a".
    if (!pair.second.empty())
        out << '=' << URI::Encode(pair.second);
}

}  // namespace

void URI::ThrowInvalidEscape()
{
    throw URIDecodeException("Invalid or incomplete escape sequence");
}

std::string URI::Decode(const std::string& text, bool plusIsSpace)
{
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Two characters must follow '%': "%4" at the end of the text throws.
            if (i + 2 >= text.size())
                ThrowInvalidEscape();
            // The two bytes are read as one base-16 number by the standard conversion, which
            // also takes a leading blank or sign (" f", "+f"); it must consume both bytes.
            const std::string digits = text.substr(i + 1, 2);
            size_t used = 0;
            unsigned long value = 0;
            try {
                value = std::stoul(digits, &used, 16);
            } catch (const std::logic_error&) {
                ThrowInvalidEscape();
            }
            // Fewer than two hexadecimal characters taken, as with "%4g" (one used), also throws.
            if (used != 2)
                ThrowInvalidEscape();
            // "%41" gives 'A'.
            result.push_back(static_cast<char>(value & 0xFF));
            // Skips the two digits; the loop's own step then passes the last one.
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            result.push_back(' ');
        } else {
            result.push_back(c);
        }
    }
    return result;
}

std::string URI::Encode(const std::string& text)
{
    const auto& reserved = ReservedCharacters();
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Space, control bytes and bytes from 0x80 up are escaped: "a b" becomes "a%20b".
        if (byte >= 0x21 && byte <= 0x7E && reserved.count(c) == 0) {
            result.push_back(c);
        } else {
            result.push_back('%');
            result.push_back(kHexDigits[byte >> 4]);
            result.push_back(kHexDigits[byte & 0x0F]);
        }
    }
    return result;
}

URI::URI(const std::string& text, int32_t defaultPort)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        throw URIException("Invalid URI: " + text);
    scheme_ = text.substr(0, colon);

    size_t stop = text.size();
    // The last "#" is taken, so a "#" inside the fragment stays in it.
    const size_t hash = text.rfind('#');
    if (hash != std::string::npos) {
        fragment_ = Decode(text.substr(hash + 1), false);
        stop = hash;
    }
    // A "#" inside the scheme leaves nothing after the ":" to parse.
    const std::string remainder = stop > colon ? text.substr(colon + 1, stop - colon - 1) : std::string();

    if (remainder.compare(0, 2, "//") == 0) {
        const size_t slash = remainder.find('/', 2);
        if (slash == std::string::npos) {
            // With no "/", the rest is all authority, so a "?" becomes part of the host.
            authority_ = ParseAuthority(remainder.substr(2), defaultPort);
            return;
        }
        authority_ = ParseAuthority(remainder.substr(2, slash - 2), defaultPort);
        const size_t question = remainder.find('?', slash + 1);
        if (question == std::string::npos) {
            path_ = SplitPath(remainder.substr(slash + 1), '/');
        } else {
            path_ = SplitPath(remainder.substr(slash + 1, question - slash - 1), '/');
            query_ = ParseQuery(remainder.substr(question + 1));
        }
    } else {
        // "urn:a:b" gives "a" and "b"; "x:" gives one empty segment.
        path_ = SplitPath(remainder, ':');
    }
}

URI::Authority URI::ParseAuthority(const std::string& text, int32_t defaultPort)
{
    Authority authority;
    const size_t at = text.find('@');
    size_t separator = text.find(':');
    size_t hostStart = 0;
    if (at != std::string::npos) {
        hostStart = at + 1;
        // A ":" after the "@" belongs to the host part, so the user has no password.
        if (separator == std::string::npos || separator > at) {
            authority.user = Decode(text.substr(0, at), false);
        } else {
            authority.user = Decode(text.substr(0, separator), false);
            authority.password = Decode(text.substr(separator + 1, at - separator - 1), false);
            // "u:p@h:9100": the user "u" and password "p" come from before the "@", then the ":"
            // is searched again from the host on, giving host "h" and port 9100.
            separator = text.find(':', at + 1);
        }
    }
    if (separator == std::string::npos) {
        authority.host = text.substr(hostStart);
        authority.port = defaultPort;
    } else {
        authority.host = text.substr(hostStart, separator - hostStart);
        // The standard conversion reads leading digits only: "h:80x" gives port 80, while "h:"
        // throws.
        authority.port = std::stoi(text.substr(separator + 1), nullptr, 10);
    }
    return authority;
}

std::vector<std::string> URI::SplitPath(const std::string& text, char separator)
{
    std::vector<std::string> segments;
    size_t start = 0;
    for (;;) {
        // Every separator starts a new segment, so "a//b" gives "a", "" and "b", and an empty text
        // gives one empty segment.
        const size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            segments.push_back(Decode(text.substr(start), false));
            return segments;
        }
        segments.push_back(Decode(text.substr(start, end - start), false));
        start = end + 1;
    }
}

std::vector<URI::QueryPair> URI::ParseQuery(const std::string& text)
{
    std::vector<QueryPair> pairs;
    size_t start = 0;
    // Items end at each "&"; a "&" at the very end leaves no empty item after it.
    while (start < text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(start, end - start);
        // Only the first "=" splits: "a=b=c" gives the key "a" and the value "b=c".
        const size_t equals = item.find('=');
        if (equals == std::string::npos)
            pairs.emplace_back(Decode(item, true), std::string());
        else
            pairs.emplace_back(Decode(item.substr(0, equals), true), Decode(item.substr(equals + 1), true));
        // "a&&b" leaves an item between the two "&", giving a pair of two empty strings.
        start = end + 1;
    }
    return pairs;
}

bool URI::IsEmpty() const
{
    // The port is not looked at, so a URI holding only a port counts as empty.
    return scheme_.empty() && authority_.IsEmpty() && path_.empty() && query_.empty() && fragment_.empty();
}

void URI::Clear()
{
    *this = URI();
}

std::string URI::PathString() const
{
    const bool hasAuthority = !authority_.IsEmpty();
    if (path_.empty())
        return hasAuthority ? "/" : "";
    std::string text = hasAuthority ? "/" : "";
    const char separator = hasAuthority ? '/' : ':';
    for (size_t i = 0; i < path_.size(); ++i) {
        if (i > 0)
            text.push_back(separator);
        text += Encode(path_[i]);
    }
    return text;
}

std::string URI::ToString() const
{
    std::ostringstream out;
    out << *this;
    return out.str();
}

std::ostream& operator<<(std::ostream& out, const URI& uri)
{
    // Nothing else is written for an empty scheme.
    if (uri.Scheme().empty())
        return out << "<Invalid URI>";
    out << uri.Scheme() << ':';
    const URI::Authority& authority = uri.GetAuthority();
    if (!authority.IsEmpty()) {
        out << "//";
        if (!authority.user.empty()) {
            out << URI::Encode(authority.user);
            if (!authority.password.empty())
                out << ':' << URI::Encode(authority.password);
            out << '@';
        }
        // The host is written exactly as held, never encoded.
        out << authority.host;
        if (authority.port >= 0)
            out << ':' << authority.port;
    }
    out << uri.PathString();
    const auto& query = uri.Query();
    if (!query.empty()) {
        out << '?';
        for (size_t i = 0; i < query.size(); ++i) {
            if (i > 0)
                out << '&';
            WriteQueryParameter(out, query[i]);
        }
    }
    if (!uri.Fragment().empty())
        out << '#' << URI::Encode(uri.Fragment());
    return out;
}

}  // namespace Kelpwood
