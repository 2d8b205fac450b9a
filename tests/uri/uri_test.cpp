/*
 * Checks the URI class in four independent tests. A table of parse cases is compared component by
 * component and then written back. Malformed escapes and ports are checked for the exception kind
 * and message they raise. Encode is checked to pass only unreserved printables and to round-trip
 * every byte with Decode. A URI is built field by field to check emptiness, equality and Clear.
 */
#include "uri/uri.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using Kelpwood::URI;
using Strings = std::vector<std::string>;
using Pairs = std::vector<URI::QueryPair>;

namespace {

struct ParseCase {
    std::string text;
    int32_t defaultPort;
    std::string scheme, user, password, host;
    int32_t port;
    Strings path;
    Pairs query;
    std::string fragment;
    std::string written;  // what operator<< gives back
};

TEST(URITest, ParsesAndWritesBack)
{
    // Edge rows to note: without a slash after the host, "?x=1" stays in the host; after a port it
    // is dropped. "h: 12abc" reads port 12. A port of -5 is kept but not written. Only the text
    // after the last '#' becomes the fragment. A password without a user is not written. Escapes
    // in the host are not decoded.
    const std::vector<ParseCase> cases = {
        {"socket://10.0.0.5", 9100, "socket", "", "", "10.0.0.5", 9100, {}, {}, "", "socket://10.0.0.5:9100/"},
        {"socket://10.0.0.5", -1, "socket", "", "", "10.0.0.5", -1, {}, {}, "", "socket://10.0.0.5/"},
        {"ipp://localhost/printers/Label_1", -1, "ipp", "", "", "localhost", -1, {"printers", "Label_1"}, {}, "",
         "ipp://localhost/printers/Label_1"},
        {"ipp://localhost/printers/Label_1", 631, "ipp", "", "", "localhost", 631, {"printers", "Label_1"}, {}, "",
         "ipp://localhost:631/printers/Label_1"},
        // The USB device URI: port path as host, one empty segment, the product id as query.
        {"zav://72057594037927936/?p=17", -1, "zav", "", "", "72057594037927936", -1, {""}, {{"p", "17"}}, "",
         "zav://72057594037927936/?p=17"},
        {"x://h/p?a+b=c%20d&x%41&&y=", -1, "x", "", "", "h", -1, {"p"},
         {{"a b", "c d"}, {"xA", ""}, {"", ""}, {"y", ""}}, "", "x://h/p?a%20b=c%20d&xA&&y"},
        {"x://h/p?a&", -1, "x", "", "", "h", -1, {"p"}, {{"a", ""}}, "", "x://h/p?a"},
        {"x://h/p?", -1, "x", "", "", "h", -1, {"p"}, {}, "", "x://h/p"},
        {"x://h/a b/c%20d", -1, "x", "", "", "h", -1, {"a b", "c d"}, {}, "", "x://h/a%20b/c%20d"},
        {"x://h/a/b/", -1, "x", "", "", "h", -1, {"a", "b", ""}, {}, "", "x://h/a/b/"},
        {"mailto:someone", 25, "mailto", "", "", "", -1, {"someone"}, {}, "", "mailto:someone"},
        {"urn:a:b", -1, "urn", "", "", "", -1, {"a", "b"}, {}, "", "urn:a:b"},
        {"file:///etc/x", 9100, "file", "", "", "", 9100, {"etc", "x"}, {}, "", "file:etc:x"},
        {"socket://h:9100?x=1", -1, "socket", "", "", "h", 9100, {}, {}, "", "socket://h:9100/"},
        {"socket://h?x=1", -1, "socket", "", "", "h?x=1", -1, {}, {}, "", "socket://h?x=1/"},
        {"s://us%65r:pa%3Ass@host:631/q", -1, "s", "user", "pa:ss", "host", 631, {"q"}, {}, "",
         "s://user:pa%3ass@host:631/q"},
        {"s://a%3Ab@host/q", 9, "s", "a:b", "", "host", 9, {"q"}, {}, "", "s://a%3ab@host:9/q"},
        {"s://:pw@host/", -1, "s", "", "pw", "host", -1, {""}, {}, "", "s://host/"},
        {"s://h:9100#frag%2B#x%2B", -1, "s", "", "", "h", 9100, {}, {}, "x+", "s://h:9100/#x%2b"},
        {"s://h: 12abc", -1, "s", "", "", "h", 12, {}, {}, "", "s://h:12/"},
        {"s://h:-5/", -1, "s", "", "", "h", -5, {""}, {}, "", "s://h/"},
        {"s://h%41/", -1, "s", "", "", "h%41", -1, {""}, {}, "", "s://h%41/"},
        {"s:", -1, "s", "", "", "", -1, {""}, {}, "", "s:"},
        {":x", -1, "", "", "", "", -1, {"x"}, {}, "", "<Invalid URI>"},
    };
    // Every accessor is compared, so a row fails on any stray component, not just on its written
    // form.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const URI uri(c.text, c.defaultPort);
        EXPECT_EQ(uri.Scheme(), c.scheme);
        EXPECT_EQ(uri.GetAuthority().user, c.user);
        EXPECT_EQ(uri.GetAuthority().password, c.password);
        EXPECT_EQ(uri.Host(), c.host);
        EXPECT_EQ(uri.Port(), c.port);
        EXPECT_EQ(uri.Path(), c.path);
        EXPECT_EQ(uri.Query(), c.query);
        EXPECT_EQ(uri.Fragment(), c.fragment);
        EXPECT_EQ(uri.ToString(), c.written);
    }
}

TEST(URITest, BadEscapesAndPortsAreRefused)
{
    EXPECT_EQ(URI::Decode("%41%4a", false), "AJ");
    EXPECT_EQ(URI::Decode("a+b", false), "a+b");
    EXPECT_EQ(URI::Decode("a+b", true), "a b");
    // Texts without a colon go to Decode and texts with one go to the constructor, so the same
    // escape message is checked on both paths, in the path, query, fragment and user parts.
    for (const std::string text : {"%4", "%", "a%", "%zz", "%4g", "x://h/%", "x://h/p?k=%1", "x:#%q1", "x://u%@h/"}) {
        SCOPED_TRACE(text);
        try {
            if (text.find(':') == std::string::npos)
                URI::Decode(text, false);
            else
                URI(text, -1);
            ADD_FAILURE() << "no exception";
        } catch (const Kelpwood::URIDecodeException& e) {
            EXPECT_STREQ(e.what(), "Invalid or incomplete escape sequence");
        }
    }
    try {
        URI("no colon here", 9100);
        ADD_FAILURE() << "no exception";
    } catch (const Kelpwood::URIException& e) {
        EXPECT_STREQ(e.what(), "Invalid URI: no colon here");
    }
    // A port that cannot be read as a number raises std::invalid_argument, and one too large
    // raises std::out_of_range, not the URIException raised for a missing colon.
    EXPECT_THROW(URI("socket://h:", 9100), std::invalid_argument);
    EXPECT_THROW(URI("socket://[::1]:9100", 9100), std::invalid_argument);
    EXPECT_THROW(URI("socket://h:99999999999", 9100), std::out_of_range);
}

TEST(URITest, EncodingEscapesAllButPlainPrintables)
{
    EXPECT_EQ(URI::Encode("~-._azAZ09"), "~-._azAZ09");
    // Reserved characters are escaped with lowercase hex digits, matching the written forms in the
    // parse table.
    EXPECT_EQ(URI::Encode("!*'{};:@&=+$,/?#[]%"), "%21%2a%27%7b%7d%3b%3a%40%26%3d%2b%24%2c%2f%3f%23%5b%5d%25");
    EXPECT_EQ(URI::Encode(std::string("\x7f\t \n\xc3\xff\0", 7)), "%7f%09%20%0a%c3%ff%00");
    // Every byte survives an encode and decode.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    // All 256 byte values, NUL among them, must come back unchanged.
    EXPECT_EQ(URI::Decode(URI::Encode(all), false), all);
}

TEST(URITest, ComparisonEmptinessAndBuilding)
{
    URI built;
    EXPECT_TRUE(built.IsEmpty());
    EXPECT_EQ(built.ToString(), "<Invalid URI>");
    built.SetPort(631);
    // IsEmpty ignores the port, so SetPort(-1) later only resets it to the no-port value.
    EXPECT_TRUE(built.IsEmpty());  // a port alone leaves the URI empty
    built.SetScheme("ipp");
    built.SetHost("localhost");
    built.SetPort(-1);
    built.AddPathSegment("printers");
    built.AddPathSegment("Label 1");
    EXPECT_EQ(built.ToString(), "ipp://localhost/printers/Label%201");
    EXPECT_EQ(built, URI("ipp://localhost/printers/Label%201", -1));
    // Equality includes the port: the same text parsed with default 631 differs from the built URI
    // with -1.
    EXPECT_FALSE(built == URI("ipp://localhost/printers/Label%201", 631));
    EXPECT_FALSE(built == URI("ipp://localhost/printers/Label%202", -1));
    EXPECT_FALSE(URI("zav://1/?p=2", -1) == URI("zav://1/?p=3", -1));
    // Queries compare as ordered lists, so a repeated pair makes two URIs differ.
    EXPECT_FALSE(URI("zav://1/?p=2", -1) == URI("zav://1/?p=2&p=2", -1));
    URI copy = built;
    copy.Clear();
    EXPECT_TRUE(copy.IsEmpty());
    // Clear sets the port back to -1 as well as emptying the other parts.
    EXPECT_EQ(copy.Port(), -1);
    EXPECT_EQ(copy, URI());
    // PathString keeps the escapes that ToString writes.
    EXPECT_EQ(built.PathString(), "/printers/Label%201");
}

}  // namespace
