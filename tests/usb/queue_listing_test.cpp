// Reading CUPS's answers: queue listings built with libcups as the scheduler sends them,
// attribute values, and the table of installed PPDs.
#include <gtest/gtest.h>
#include <syslog.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "usb/cups_request.h"
#include "usb/model_table.h"
#include "usb/queue_manager.h"

namespace {

using Kelpwood::QueueEntry;
using Kelpwood::TakenNames;
using Reports = std::vector<std::pair<int, std::string>>;

struct Printer {
    std::string name;        // empty: no printer-name
    std::string deviceURI;   // empty: no device-uri
};

// A CUPS-Get-Printers answer: one printer group per printer, separated as IPP separates them.
Kelpwood::IPPResponse Listing(const std::vector<Printer>& printers, ipp_status_t status = IPP_STATUS_OK)
{
    // ippNewResponse takes its version and request id from the request, so the request can be
    // deleted right after.
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ipp_t* response = ippNewResponse(request);
    ippDelete(request);
    ippSetStatusCode(response, status);
    bool first = true;
    for (const Printer& p : printers) {
        // The separator starts a new attribute group for each printer. Without it, all attributes
        // would run together and a name could pair with another printer's device-uri.
        if (!first)
            ippAddSeparator(response);
        first = false;
        // Every printer gets this attribute, so even one with neither a name nor a device-uri
        // still forms a group of its own.
        ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_URI, "printer-uri-supported", nullptr,
                     ("ipp://[::1]:631/printers/" + p.name).c_str());
        if (!p.name.empty())
            ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, p.name.c_str());
        if (!p.deviceURI.empty())
            ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, p.deviceURI.c_str());
    }
    // IPPResponse wraps the raw response; callers only borrow the pointer through get().
    return Kelpwood::IPPResponse(response);
}

class QueueListingTest : public ::testing::Test {
protected:
    // Runs ReadQueues for scheme "zav" and turns each entry into its name and the codec's text of
    // its device URI. taken and reports accumulate in the fixture across calls within one test.
    std::vector<std::pair<std::string, std::string>> Read(const std::vector<Printer>& printers)
    {
        const auto response = Listing(printers);
        std::vector<std::pair<std::string, std::string>> queues;
        for (const QueueEntry& q : Kelpwood::ReadQueues(response.get(), "zav", taken, log))
            queues.emplace_back(q.name, q.deviceURI.ToString());
        return queues;
    }

    TakenNames taken;
    Reports reports;
    // Collects every report with its syslog priority, so tests can check the exact warnings and
    // their order.
    Kelpwood::QueueLog log = [this](int priority, const std::string& message) { reports.emplace_back(priority, message); };
};

TEST_F(QueueListingTest, ZavQueuesAndTakenNames)
{
    const auto queues = Read({
        {"Label_1", "zav://144397762564194304/?p=513"},
        // Foreign URIs the codec cannot read must not matter: only their scheme is looked at.
        {"v6", "socket://[fe80::1%25eth0]:9100"},
        {"office", "ipp://[::1]/printers/x"},
        {"LABEL_1b", "file:///dev/null"},
        {"Label_2", "zav://144398862075822080/?p=514"},
        // Another scheme that begins with "zav".
        {"zavx", "zavx://1/"},
    });
    // Only device URIs whose scheme is exactly "zav" become queues. A scheme merely starting with
    // "zav", and URIs the codec cannot read, are neither returned nor reported.
    EXPECT_EQ(queues, (std::vector<std::pair<std::string, std::string>>{
                          {"Label_1", "zav://144397762564194304/?p=513"},
                          {"Label_2", "zav://144398862075822080/?p=514"}}));
    // Every printer that has a name is marked taken, whatever its scheme, so new queue names avoid
    // all of them.
    EXPECT_EQ(taken, (TakenNames{"Label_1", "v6", "office", "LABEL_1b", "Label_2", "zavx"}));
    // TakenNames compares without regard to case, so "label_1B" finds "LABEL_1b".
    EXPECT_EQ(taken.count("label_1B"), 1u);
    EXPECT_TRUE(reports.empty());
}

// A zav URI that does not parse, or names no printer as the backend reads it, is reported
// and skipped; the name stays taken. One without p= is a queue like any other.
TEST_F(QueueListingTest, UnreadableZavURI)
{
    const auto queues = Read({
        {"broken", "zav://[::1]:x/"},
        {"ok", "zav://0/?p=513"},
        {"bad_escape", "zav://1/%g0"},
        {"trailing", "zav://144397762564194304abc/?p=513"},
        {"signed", "zav://+144397762564194304/?p=513"},
        {"huge", "zav://99999999999999999999999/?p=513"},
        // Without p= a URI sets no product condition and names a printer all the same.
        {"no_product", "zav://144397762564194304/"},
        {"any", "zav://0/"},
        {"two_products", "zav://144397762564194304/?p=513&p=514"},
        {"nul_product", "zav://0/?p=51%003"},
    });
    // Queues without p= are kept, including the all-zero host, while each rejected row is still
    // listed in taken below.
    EXPECT_EQ(queues, (std::vector<std::pair<std::string, std::string>>{
                          {"ok", "zav://0/?p=513"}, {"no_product", "zav://144397762564194304/"}, {"any", "zav://0/"}}));
    EXPECT_EQ(taken, (TakenNames{"broken", "ok", "bad_escape", "trailing", "signed", "huge", "no_product", "any",
                                 "two_products", "nul_product"}));
    const std::string prefix = "Unable to read the device URI of queue ";
    const std::string notANumber = "\" is not a decimal number of at most 64 bits";
    // Reports come in listing order, all at LOG_WARNING. Codec refusals carry the codec's reason;
    // host and product refusals carry the DeviceURIException text after the queue name.
    EXPECT_EQ(reports,
              (Reports{
                  {LOG_WARNING, prefix + "broken: Invalid port number in URI zav://[::1]:x/"},
                  {LOG_WARNING, prefix + "bad_escape: Invalid or incomplete escape sequence in URI zav://1/%g0"},
                  {LOG_WARNING, prefix + "trailing: Unusable device URI zav://144397762564194304abc/?p=513: the host "
                                         "\"144397762564194304abc" + notANumber},
                  {LOG_WARNING, prefix + "signed: Unusable device URI zav://+144397762564194304/?p=513: the host "
                                         "\"+144397762564194304" + notANumber},
                  {LOG_WARNING, prefix + "huge: Unusable device URI zav://99999999999999999999999/?p=513: the host "
                                         "\"99999999999999999999999" + notANumber},
                  {LOG_WARNING, prefix + "two_products: Unusable device URI zav://144397762564194304/?p=513&p=514: "
                                         "more than one product id (p=)"},
                  {LOG_WARNING, prefix + "nul_product: Unusable device URI zav://0/?p=51%003: the product id "
                                         "\"51\\x003\" is not a decimal number of at most 65535"},
              }));
}

// A printer without a device-uri leaves nothing for the next printer to pair with.
TEST_F(QueueListingTest, PairsWithinOnePrinter)
{
    // The first printer has a name but no URI, and the second a URI but no name. Neither yields a
    // queue, and the nameless one adds nothing to taken.
    const auto queues = Read({{"no_device", ""}, {"", "zav://0/?p=513"}, {"last", "zav://1/?p=513"}});
    EXPECT_EQ(queues, (std::vector<std::pair<std::string, std::string>>{{"last", "zav://1/?p=513"}}));
    EXPECT_EQ(taken, (TakenNames{"no_device", "last"}));
}

TEST_F(QueueListingTest, Statuses)
{
    // CUPS answers not-found when there is no queue at all.
    for (ipp_status_t ok : {IPP_STATUS_OK, IPP_STATUS_OK_CONFLICTING, IPP_STATUS_ERROR_NOT_FOUND}) {
        // An empty listing with any of these three statuses yields no queues and no error.
        const auto response = Listing({}, ok);
        EXPECT_TRUE(Kelpwood::ReadQueues(response.get(), "zav", taken, log).empty());
    }
    // Any other status throws CUPSCommunicationException with ippErrorString's text, even when the
    // answer holds a valid zav queue.
    for (ipp_status_t refused : {IPP_STATUS_ERROR_FORBIDDEN, IPP_STATUS_ERROR_NOT_AUTHORIZED, IPP_STATUS_ERROR_INTERNAL}) {
        const auto response = Listing({{"q", "zav://0/?p=513"}}, refused);
        try {
            Kelpwood::ReadQueues(response.get(), "zav", taken, log);
            ADD_FAILURE() << "no exception for " << ippErrorString(refused);
        } catch (const Kelpwood::CUPSCommunicationException& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Unable to list the CUPS print queues: ") + ippErrorString(refused));
        }
    }
}

// Text-like value tags (name, keyword, mimetype and text-with-language) are read as strings. The
// language of a textlang value is not part of the result.
TEST(IPPAttributeStringTest, TagsAndIndexes)
{
    ipp_t* ipp = ippNew();
    const char* values[] = {"one", "two"};
    ipp_attribute_t* names = ippAddStrings(ipp, IPP_TAG_PRINTER, IPP_TAG_NAME, "n", 2, nullptr, values);
    ipp_attribute_t* keyword = ippAddString(ipp, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "k", nullptr, "kw");
    ipp_attribute_t* mime = ippAddString(ipp, IPP_TAG_PRINTER, IPP_TAG_MIMETYPE, "m", nullptr, "text/plain");
    ipp_attribute_t* language = ippAddString(ipp, IPP_TAG_PRINTER, IPP_TAG_TEXTLANG, "t", "en", "hello");
    ipp_attribute_t* integer = ippAddInteger(ipp, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "i", 5);
    ipp_attribute_t* boolean = ippAddBoolean(ipp, IPP_TAG_PRINTER, "b", 1);
    EXPECT_EQ(Kelpwood::IPPAttributeString(names, 0), "one");
    EXPECT_EQ(Kelpwood::IPPAttributeString(names, 1), "two");
    EXPECT_EQ(Kelpwood::IPPAttributeString(keyword, 0), "kw");
    EXPECT_EQ(Kelpwood::IPPAttributeString(mime, 0), "text/plain");
    EXPECT_EQ(Kelpwood::IPPAttributeString(language, 0), "hello");
    // Refusals say which attribute and what was wrong with it.
    const auto message = [](ipp_attribute_t* attribute, int index) {
        try {
            Kelpwood::IPPAttributeString(attribute, index);
        } catch (const std::out_of_range& e) {
            return "out_of_range: " + std::string(e.what());
        } catch (const std::invalid_argument& e) {
            return "invalid_argument: " + std::string(e.what());
        }
        return std::string("no exception");
    };
    // A negative index is refused like one past the end, and the message gives the value count.
    EXPECT_EQ(message(names, 2), "out_of_range: IPP attribute n has no value 2 (it has 2)");
    EXPECT_EQ(message(names, -1), "out_of_range: IPP attribute n has no value -1 (it has 2)");
    // Non-text values are refused, and the message names the value tag as IPP spells it.
    EXPECT_EQ(message(integer, 0), "invalid_argument: IPP attribute i is not text (value tag integer)");
    EXPECT_EQ(message(boolean, 0), "invalid_argument: IPP attribute b is not text (value tag boolean)");
    EXPECT_EQ(message(nullptr, 0), "invalid_argument: No IPP attribute to read a text from");
    // Deleting the message also frees the attributes that were added to it.
    ippDelete(ipp);
}

TEST(LocalPrinterURITest, Text)
{
    EXPECT_EQ(Kelpwood::LocalPrinterURI("KORVANE_LP").ToString(), "ipp://localhost/printers/KORVANE_LP");
    // A ':' in the queue name is percent-escaped in lowercase hex, so the name stays one path
    // segment.
    EXPECT_EQ(Kelpwood::LocalPrinterURI("a:b").ToString(), "ipp://localhost/printers/a%3ab");
}

// Builds minimal PPD text: each product becomes a *Product line and the model a *ModelName line.
// An empty model name omits *ModelName but still writes an empty *NickName.
std::string PPD(const std::string& modelName, const std::vector<std::string>& products)
{
    std::string text = "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: "
                       "English\n*LanguageEncoding: ISOLatin1\n*Manufacturer: \"KORVANE\"\n";
    for (const std::string& product : products)
        text += "*Product: \"" + product + "\"\n";
    if (!modelName.empty())
        text += "*ModelName: \"" + modelName + "\"\n";
    return text + "*NickName: \"" + modelName + "\"\n*PCFileName: \"X.PPD\"\n";
}

TEST(ModelTableTest, ModelNamesAndProducts)
{
    ZavTest::TempDir folder;
    folder.Write("a.ppd", PPD("KORVANE LP-1", {"(KORVANE LP-1)", "(KORVANE Barcode Printer)"}));
    std::filesystem::create_directory(folder / "sub");
    folder.Write("sub/b.ppd", PPD("KORVANE LP-2", {"(KORVANE LP-1)"}));
    folder.Write("broken.ppd", "this is no PPD\n");
    folder.Write("outside.ppd", PPD("KORVANE Outside", {}));
    Reports reports;
    const Kelpwood::QueueLog log = [&](int priority, const std::string& m) { reports.emplace_back(priority, m); };
    const std::string inside = (folder / "sub").string();
    // Every name here leaves "sub" or names nothing usable. "../sub/../outside.ppd" resolves
    // outside it even though that file is a valid PPD, and none of these rows is reported.
    const Kelpwood::ModelTable table = Kelpwood::BuildModelTable(
        inside, {"../a.ppd", "/etc/passwd", "missing.ppd", "", ".", "../sub/../outside.ppd"}, log);
    // Names that leave the folder are not followed.
    EXPECT_TRUE(table.empty());

    // Names are relative to the folder and stay that way as table values. Missing files and the
    // "sub" directory are skipped silently, while an unparsable file is reported.
    const Kelpwood::ModelTable all =
        Kelpwood::BuildModelTable(folder.Path().string(), {"a.ppd", "missing.ppd", "broken.ppd", "sub/b.ppd", "sub"}, log);
    // Keys are NormaliseModelName of the model name and of each *Product, parentheses dropped.
    // Because a.ppd is read before sub/b.ppd, b's product "(KORVANE LP-1)" overwrites a's entry.
    EXPECT_EQ(all, (Kelpwood::ModelTable{{"korvanelp-1", "sub/b.ppd"},  // the later PPD's product replaces the model name
                                         {"korvanebarcodeprinter", "a.ppd"},
                                         {"korvanelp-2", "sub/b.ppd"}}));
    EXPECT_EQ(reports, (Reports{{LOG_WARNING, "Unable to parse PPD: broken.ppd"}}));
}

}  // namespace
