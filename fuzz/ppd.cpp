// Fuzzes the PPD parser and the loaders that copy PPD defaults and custom limits into
// the job's options: any input either parses or is refused with a PPDException.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "filter/option_store.h"
#include "filter/ppd_defaults.h"
#include "filter/ppd_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
    try {
        const Kelpwood::PPDFile ppd(input);
        Kelpwood::OptionStore options;
        Kelpwood::LoadPPDDefaults(options, ppd);
        Kelpwood::LoadPPDCustomLimits(options, ppd);
        for (const auto& [keyword, statement] : ppd) {
            if (ppd.Get(keyword).MainKeyword() != keyword || ppd.GetAll(keyword).empty()) {
                __builtin_trap();
            }
            std::pair<int32_t, int32_t> range;
            if (keyword.starts_with("ParamCustom")) {
                Kelpwood::GetCustomRange(options, keyword.substr(11), range);
            }
            (void)statement.Value().Text();
        }
    } catch (const Kelpwood::PPDException&) {
        // A refused file is the expected answer to most inputs.
    }
    return 0;
}
