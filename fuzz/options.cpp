// Fuzz target: the CUPS option text parser, the typed getters, the filter's readers of
// numbers and the escape codec. Checks that Escape and Unescape are inverse on any bytes,
// and that the filter's readers either give a number or refuse the option with
// FilterException: a bare standard conversion error escaping them aborts the run.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/escape.h"
#include "common/logger.h"
#include "filter/filter.h"
#include "filter/option_store.h"
#include "filter/ppd_defaults.h"
#include "filter/zolc_command_writer.h"

namespace {

const char* const kNames[] = {"a", "Copies", "LabelGap", "PrintSpeed", "Duplex", "RFIDUserMemData", "no", "",
                              "FeedAdjustment", "BackFeedAdjustment"};

void ReadTyped(const Kelpwood::OptionStore& store, const std::string& name)
{
    store.GetString(name, "");
    store.GetBool(name, false);
    store.GetInt(name, 0);
    store.GetUnsigned(name, 0);
    store.IsCustom(name);
    // A text without a number is the caller's to handle for these.
    try {
        store.GetDouble(name, 0);
        store.GetFloat(name, 0);
        int32_t i = 0;
        store.TryGetInt(name, i);
        double d = 0;
        store.TryGetDouble(name, d);
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    try {
        Kelpwood::GetClampedCustomInt(store, name, 20, 200, 0);
    } catch (const Kelpwood::FilterException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        Kelpwood::Logger::SetStream(nullptr);
        return true;
    }();
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);

    Kelpwood::OptionStore store(text);
    for (const char* name : kNames)
        ReadTyped(store, name);
    try {
        Kelpwood::ZOLCCommandWriter::PrepareFineAdjustments(store);
    } catch (const Kelpwood::FilterException&) {
    }
    std::ostringstream serialised;
    store.Serialise(serialised);
    Kelpwood::OptionStore copy = store;
    copy.Erase("a");

    if (Kelpwood::Unescape(Kelpwood::Escape(text)) != text)
        __builtin_trap();
    try {
        Kelpwood::Unescape(text);
    } catch (const Kelpwood::UnknownEscapeException&) {
    }
    return 0;
}
