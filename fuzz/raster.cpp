// Fuzz target: the raster stream reader and the page loop. Any byte string is a job; the
// loop must end normally or with one of the driver's exceptions, never crash or hang.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "common/logger.h"
#include "filter/filter.h"

namespace {

// A language filter that touches every pixel byte it gets and turns every second page,
// so the pages' sizes and contents are really used.
class TouchingFilter : public Kelpwood::Filter {
public:
    using Filter::Filter;

    bool PageNeedsTumbling() override
    {
        // Rotation works pixel by pixel; keep it to pages a fuzzer can afford.
        return PageCount() % 2 == 0 && lastPageBytes_ <= 4096;
    }

    void PrintPage(Pixmill::Bitmap& page, const Kelpwood::CUPSPageHeader& header) override
    {
        unsigned sum = 0;
        for (uint8_t b : page.GetData())
            sum += b;
        lastPageBytes_ = page.GetDataSize();
        Write(std::to_string(sum) + "/" + std::to_string(header.cupsWidth) + "\n");
    }

private:
    std::size_t lastPageBytes_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Kelpwood::Logger::SetStream(nullptr);
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream output;
    TouchingFilter filter(input, output, Kelpwood::OptionStore());
    try {
        filter.Run();
    } catch (const Kelpwood::Exception&) {
        if (!filter.HasFailed())
            __builtin_trap();
    }
    return 0;
}
