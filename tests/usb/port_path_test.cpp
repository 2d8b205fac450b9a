// Port paths and the "zav://" device URI they give.
#include "usb/port_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "uri/uri.h"
#include "usb/usb_id.h"

namespace {

using Kelpwood::URI;
using Kelpwood::USBPortPath;

// Each expected host is the eight path bytes read as one big-endian 64-bit number, first byte
// highest: 2·2^56 + 1·2^48 + 1·2^40 = 144397762564194304. Eight 255s give 2^64 − 1.
TEST(PortPathTest, DeviceURIsOfTheWorkedExamples)
{
    struct Case {
        USBPortPath path;
        uint16_t product;
        std::string uri;
    };
    const std::vector<Case> cases = {
        {{2, 1, 1, 0, 0, 0, 0, 0}, 513, "zav://144397762564194304/?p=513"},
        {{2, 1, 2, 0, 0, 0, 0, 0}, 513, "zav://144398862075822080/?p=513"},
        {{2, 2, 3, 0, 0, 0, 0, 0}, 65535, "zav://144681436564160512/?p=65535"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, 0, "zav://0/?p=0"},
        {{255, 255, 255, 255, 255, 255, 255, 255}, 1, "zav://18446744073709551615/?p=1"},
    };
    for (const Case& c : cases) {
        // DeviceURIText always writes "/?p=" and the product, so even product 0 on the all-zero
        // path is spelled out in full.
        const std::string text = Kelpwood::DeviceURIText(c.path, c.product);
        EXPECT_EQ(text, c.uri);
        // The codec reads it back to the same text and the same path.
        const URI uri(text, -1);
        EXPECT_EQ(uri.ToString(), text);
        EXPECT_EQ(Kelpwood::DevicePathFromURI(uri, text), c.path) << text;
        EXPECT_EQ(Kelpwood::DeviceProductFromURI(uri, text), c.product) << text;
    }
}

TEST(PortPathTest, ProductIdIsPartOfTheIdentity)
{
    const USBPortPath path = {2, 1, 1, 0, 0, 0, 0, 0};
    // The two URIs differ only in p and compare unequal, so URI equality takes the query into
    // account.
    EXPECT_FALSE(URI(Kelpwood::DeviceURIText(path, 513), -1) == URI(Kelpwood::DeviceURIText(path, 514), -1));
    EXPECT_TRUE(URI(Kelpwood::DeviceURIText(path, 513), -1) == URI("zav://144397762564194304/?p=513", -1));
}

// The host is read strictly: decimal digits only, at most 2^64 - 1. Whatever the standard
// conversion would have read as some number (after a blank, a sign, before trailing text)
// names no printer.
TEST(PortPathTest, HostsThatAreNoPath)
{
    struct Case {
        std::string uri;
        std::optional<USBPortPath> path;  // none: unusable
    };
    const std::vector<Case> cases = {
        {"zav://0/?p=1", USBPortPath{}},
        {"zav://000144397762564194304/?p=1", USBPortPath{2, 1, 1, 0, 0, 0, 0, 0}},
        {"zav://18446744073709551615/?p=1", USBPortPath{255, 255, 255, 255, 255, 255, 255, 255}},
        {"zav://144397762564194304abc/?p=513", std::nullopt},
        {"zav://+144397762564194304/?p=513", std::nullopt},
        // -18302346311145357312 wraps to 144397762564194304 in 64 bits.
        {"zav://-18302346311145357312/?p=513", std::nullopt},
        {"zav://-1/", std::nullopt},
        {"zav:// 144397762564194304/?p=513", std::nullopt},
        {"zav://144397762564194304%20/?p=513", std::nullopt},
        {"zav://18446744073709551616/", std::nullopt},
        {"zav://99999999999999999999999/?p=513", std::nullopt},
        {"zav://abc/?p=513", std::nullopt},
        {"zav:///?p=513", std::nullopt},
        {"zav:", std::nullopt},
    };
    for (const Case& c : cases) {
        const URI uri(c.uri, -1);
        if (c.path) {
            EXPECT_EQ(Kelpwood::DevicePathFromURI(uri, c.uri), *c.path) << c.uri;
            continue;
        }
        try {
            Kelpwood::DevicePathFromURI(uri, c.uri);
            // ADD_FAILURE is non-fatal, so one row that wrongly decodes does not stop the
            // remaining rows from being checked.
            ADD_FAILURE() << "no exception for " << c.uri;
        } catch (const Kelpwood::DeviceURIException& e) {
            // The expected text is built from uri.Host(). The message therefore quotes the host as
            // the codec split it out, not as it stands in the configured string.
            EXPECT_EQ(std::string(e.what()), "Unusable device URI " + c.uri + ": the host \"" + uri.Host() +
                                                 "\" is not a decimal number of at most 64 bits");
        }
    }
    // IsAnyPath holds for the default all-zero path, but not for a path whose first byte is 0 and
    // whose later bytes are set.
    EXPECT_TRUE(Kelpwood::IsAnyPath(USBPortPath{}));
    EXPECT_FALSE(Kelpwood::IsAnyPath(USBPortPath{0, 1, 1, 0, 0, 0, 0, 0}));
}

// No "p" pair sets no product condition; one that is there must be a 16-bit decimal number.
TEST(PortPathTest, ProductIds)
{
    struct Case {
        std::string uri;
        std::string failure;  // empty: reads as `product`
        std::optional<uint16_t> product;
    };
    // Keys match case-sensitively, so P= is ignored, and other pairs are skipped. Values are
    // quoted after percent-decoding: %2B gives "+", while a raw + becomes a blank. Both "p=" and a
    // bare "p" give an empty value. A second p is refused even when it repeats the same number.
    const std::vector<Case> cases = {
        {"zav://0/?p=513", "", 513},
        {"zav://0/?p=0", "", 0},
        {"zav://0/?p=65535", "", 65535},
        {"zav://0/?x=1&p=00514", "", 514},
        {"zav://0/", "", std::nullopt},
        {"zav://144397762564194304", "", std::nullopt},
        {"zav://0/?P=513", "", std::nullopt},
        {"zav://0/?x=1", "", std::nullopt},
        {"zav://0/?p=65536", "the product id \"65536\" is not a decimal number of at most 65535", 0},
        {"zav://0/?p=%2B513", "the product id \"+513\" is not a decimal number of at most 65535", 0},
        {"zav://0/?p=+513", "the product id \" 513\" is not a decimal number of at most 65535", 0},
        {"zav://0/?p=513x", "the product id \"513x\" is not a decimal number of at most 65535", 0},
        {"zav://0/?p=", "the product id \"\" is not a decimal number of at most 65535", 0},
        {"zav://0/?p", "the product id \"\" is not a decimal number of at most 65535", 0},
        // A decoded NUL or line feed is escaped, and the rest of the message follows it.
        {"zav://0/?p=51%003", "the product id \"51\\x003\" is not a decimal number of at most 65535", 0},
        {"zav://0/?p=5%0a1", "the product id \"5\\x0a1\" is not a decimal number of at most 65535", 0},
        {"zav://0/?p=513&p=514", "more than one product id (p=)", 0},
        {"zav://0/?p=513&p=513", "more than one product id (p=)", 0},
    };
    for (const Case& c : cases) {
        const URI uri(c.uri, -1);
        if (c.failure.empty()) {
            // The optional keeps "no p pair" (nullopt, no product condition) apart from an
            // explicit p=0.
            EXPECT_EQ(Kelpwood::DeviceProductFromURI(uri, c.uri), c.product) << c.uri;
            continue;
        }
        try {
            Kelpwood::DeviceProductFromURI(uri, c.uri);
            ADD_FAILURE() << "no exception for " << c.uri;
        } catch (const Kelpwood::DeviceURIException& e) {
            EXPECT_EQ(std::string(e.what()), "Unusable device URI " + c.uri + ": " + c.failure);
        }
    }
}

// A message names the URI as it was configured, not as the codec writes it back, with
// control bytes escaped.
TEST(PortPathTest, MessagesNameTheConfiguredText)
{
    // The codec reads everything up to the first "/" as the host, and writes this
    // URI back as zav://144397762564194304?p=513/.
    const std::string noSlash = "zav://144397762564194304?p=513";
    // This guards the premise of the first case. If the codec wrote this text back unchanged, the
    // case could no longer show that messages quote the configured text.
    ASSERT_NE(Kelpwood::ParseDeviceURI(noSlash).ToString(), noSlash);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {noSlash, "Unusable device URI zav://144397762564194304?p=513: the host \"144397762564194304?p=513\" is not a "
                  "decimal number of at most 64 bits"},
        {"zav://0/?p=51%003",
         "Unusable device URI zav://0/?p=51%003: the product id \"51\\x003\" is not a decimal number of at most 65535"},
    };
    for (const auto& [text, message] : cases) {
        const URI uri = Kelpwood::ParseDeviceURI(text);
        try {
            Kelpwood::DevicePathFromURI(uri, text);
            Kelpwood::DeviceProductFromURI(uri, text);
            ADD_FAILURE() << "no exception for " << text;
        } catch (const Kelpwood::DeviceURIException& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    // Whatever the text holds stays on one printable line.
    try {
        // The host comes from the URI, but the quoted text is the second argument. Its line feed,
        // escape byte and 0xFF each become \x with two lowercase hex digits, while the printable
        // [2J stays as it is.
        Kelpwood::DevicePathFromURI(URI("zav://x/", -1), "zav://x/\n\x1b[2J\xff");
        ADD_FAILURE() << "no exception";
    } catch (const Kelpwood::DeviceURIException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Unusable device URI zav://x/\\x0a\\x1b[2J\\xff: the host \"x\" is not a decimal number of at most 64 bits");
    }
}

// What the URI codec refuses is named with the URI, never by a library word.
TEST(PortPathTest, UnparsableDeviceURIs)
{
    // The codec's own refusals come back as DeviceURIException, carrying the codec's reason and
    // the configured text. An empty or over-long port counts as invalid, like a non-numeric one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"zav://h:notaport/", "Invalid port number in URI zav://h:notaport/"},
        {"zav://h:/", "Invalid port number in URI zav://h:/"},
        {"zav://h:99999999999/", "Invalid port number in URI zav://h:99999999999/"},
        {"zav://1/%zz", "Invalid or incomplete escape sequence in URI zav://1/%zz"},
        {"no colon", "Invalid URI: no colon"},
        {"no\ncolon\x9b", "Invalid URI: no\\x0acolon\\x9b"},
    };
    for (const auto& [text, message] : cases) {
        try {
            Kelpwood::ParseDeviceURI(text);
            ADD_FAILURE() << "no exception for " << text;
        } catch (const Kelpwood::DeviceURIException& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    // For text the codec accepts, ParseDeviceURI gives the same URI as constructing it directly.
    EXPECT_EQ(Kelpwood::ParseDeviceURI("zav://144397762564194304/?p=513"), URI("zav://144397762564194304/?p=513", -1));
}

TEST(USBIDTest, OneVendorElevenProducts)
{
    ASSERT_EQ(Kelpwood::AcceptedUSBIDs.size(), 11u);
    const uint16_t vendor = Kelpwood::AcceptedUSBIDs.begin()->vendor;
    for (const Kelpwood::USBID& id : Kelpwood::AcceptedUSBIDs) {
        EXPECT_EQ(id.vendor, vendor);
        EXPECT_TRUE(Kelpwood::IsAcceptedUSBID(Kelpwood::AcceptedUSBIDs, id.vendor, id.product));
        // The cast keeps vendor + 1 a 16-bit value, so it cannot widen into a vendor the table
        // never holds.
        EXPECT_FALSE(Kelpwood::IsAcceptedUSBID(Kelpwood::AcceptedUSBIDs, static_cast<uint16_t>(id.vendor + 1), id.product));
    }
    // The vendor fills the upper 16 bits and the product the lower: 0x1234 << 16 | 0x5678 =
    // 0x12345678.
    EXPECT_EQ(Kelpwood::USBIDHash()(Kelpwood::USBID{0x1234, 0x5678}), 0x12345678u);
}

}  // namespace
