// A whole job through the filter: the raster stream from the sync word through the page
// loop into each language filter, with insertion callbacks, written to a stream that
// discards everything. Input: one byte choosing the language (modulo 3), one byte
// choosing a set of job options for it, then the raster stream.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <sstream>
#include <streambuf>
#include <string>

#include "common/logger.h"
#include "filter/filter_program.h"

namespace {

// Accepts every byte, so the filters run to the end of the job.
class DiscardBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

const char* const kOptions[3][3] = {
    {"PrintMethod=DirectThermal",
     "PrintMethod=ThermalTransfer Compression=MORVO CommandCharacters=Unreadable LabelGap=Custom.2.5 "
     "CutInterval=5 StripLabel RFIDUserMemData=Custom.12AB Sensor=Reflective",
     "PrintMethod=DirectThermalHeadUp Compression=None FeedAdjustment=Custom.1.5 "
     "ToneAdjustmentDirectThermal=-0 RFIDEPCMemData=Custom.{bad}"},
    {"", "CutInterval=3 PrintSpeed=6 Title=^job~", "StripLabel PrintSpeed=20"},
    {"", "Duplex=DuplexTumble CuttingMode=EveryPage", "Duplex=DuplexNoTumble PrintOnBackOnly CuttingMode=EndOfDocument"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const bool quiet = [] {
        Kelpwood::Logger::SetStream(nullptr);
        return true;
    }();
    (void)quiet;

    const int language = data[0] % 3;
    Kelpwood::OptionStore options;
    options.Set("JobID", "1");
    options.Set("Title", "fuzz");
    options.ParseOptions(kOptions[language][data[1] % 3]);

    Kelpwood::JobSettings settings;
    settings.insertions["Pre"]["Job"] = Kelpwood::Insertion(Kelpwood::InsertionType::Text, "[%i %j %d %t]");
    settings.insertions["Pre"]["Label"] = Kelpwood::Insertion(Kelpwood::InsertionType::Text, "<%p %q>");
    settings.insertions["Post"]["Job"] = Kelpwood::Insertion(Kelpwood::InsertionType::Text, "[%p]");
    Kelpwood::CodeTable codes = {{"%%", "%"}, {"%i", "1"}, {"%j", "fuzz"}, {"%p", "0"}};

    std::istringstream input(std::string(reinterpret_cast<const char*>(data + 2), size - 2));
    DiscardBuffer discard;
    std::ostream output(&discard);
    std::ostream accounting(&discard);
    try {
        auto filter = Kelpwood::MakeLanguageFilter(language + 1, input, output, options);
        Kelpwood::InstallJobCallbacks(*filter, codes, settings, accounting);
        filter->Run();
    } catch (const std::exception&) {
        // Refused input ends in an exception; the program reports it and exits 1.
    }
    return 0;
}
