// Port paths and the "zav://" device URI they give.
#include "usb/port_path.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "uri/uri.h"
#include "usb/usb_id.h"

namespace {

using Kelpwood::URI;
using Kelpwood::USBPortPath;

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
        const std::string text = Kelpwood::DeviceURIText(c.path, c.product);
        EXPECT_EQ(text, c.uri);
        // The codec reads it back to the same text and the same path.
        const URI uri(text, -1);
        EXPECT_EQ(uri.ToString(), text);
        EXPECT_EQ(Kelpwood::DevicePathFromURI(uri), c.path) << text;
    }
}

TEST(PortPathTest, ProductIdIsPartOfTheIdentity)
{
    const USBPortPath path = {2, 1, 1, 0, 0, 0, 0, 0};
    EXPECT_FALSE(URI(Kelpwood::DeviceURIText(path, 513), -1) == URI(Kelpwood::DeviceURIText(path, 514), -1));
    EXPECT_TRUE(URI(Kelpwood::DeviceURIText(path, 513), -1) == URI("zav://144397762564194304/?p=513", -1));
}

TEST(PortPathTest, HostsThatAreNoPath)
{
    struct Case {
        std::string uri;
        std::string error;  // "invalid" or "range"; empty: decodes to `path`
        USBPortPath path;
    };
    const std::vector<Case> cases = {
        {"zav://0/", "", {}},
        {"zav:// 144397762564194304x/", "", {2, 1, 1, 0, 0, 0, 0, 0}},
        // std::stoull takes a sign: "-1" wraps to all ones.
        {"zav://-1/", "", {255, 255, 255, 255, 255, 255, 255, 255}},
        {"zav://abc/?p=513", "invalid", {}},
        {"zav:///?p=513", "invalid", {}},
        {"zav://18446744073709551616/", "range", {}},
    };
    for (const Case& c : cases) {
        const URI uri(c.uri, -1);
        if (c.error.empty()) {
            EXPECT_EQ(Kelpwood::DevicePathFromURI(uri), c.path) << c.uri;
        } else if (c.error == "invalid") {
            EXPECT_THROW(Kelpwood::DevicePathFromURI(uri), std::invalid_argument) << c.uri;
        } else {
            EXPECT_THROW(Kelpwood::DevicePathFromURI(uri), std::out_of_range) << c.uri;
        }
    }
    EXPECT_TRUE(Kelpwood::IsAnyPath(USBPortPath{}));
    EXPECT_FALSE(Kelpwood::IsAnyPath(USBPortPath{0, 1, 1, 0, 0, 0, 0, 0}));
}

TEST(USBIDTest, OneVendorElevenProducts)
{
    ASSERT_EQ(Kelpwood::AcceptedUSBIDs.size(), 11u);
    const uint16_t vendor = Kelpwood::AcceptedUSBIDs.begin()->vendor;
    for (const Kelpwood::USBID& id : Kelpwood::AcceptedUSBIDs) {
        EXPECT_EQ(id.vendor, vendor);
        EXPECT_TRUE(Kelpwood::IsAcceptedUSBID(Kelpwood::AcceptedUSBIDs, id.vendor, id.product));
        EXPECT_FALSE(Kelpwood::IsAcceptedUSBID(Kelpwood::AcceptedUSBIDs, static_cast<uint16_t>(id.vendor + 1), id.product));
    }
    EXPECT_EQ(Kelpwood::USBIDHash()(Kelpwood::USBID{0x1234, 0x5678}), 0x12345678u);
}

}  // namespace
