// Fuzz target: the CUPS option text parser, the typed getters and the escape codec.
// Checks that Escape and Unescape are inverse on any bytes.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/escape.h"
#include "filter/option_store.h"

namespace {

const char* const kNames[] = {"a", "Copies", "LabelGap", "PrintSpeed", "Duplex", "RFIDUserMemData", "no", ""};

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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    Kelpwood::OptionStore store(text);
    for (const char* name : kNames)
        ReadTyped(store, name);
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
