// Fuzzes the ZOLC command template formatter: the input is a template, a NUL byte, and
// bytes from which one argument per placeholder is drawn (the first byte of each picks
// the argument class, the following bytes its value).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "common/zolc_commands.h"

namespace {

class Source {
public:
    Source(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    uint64_t Integer(size_t bytes)
    {
        uint64_t value = 0;
        for (size_t i = 0; i < bytes; ++i) {
            value = (value << 8) | Byte();
        }
        return value;
    }

    std::string Text()
    {
        const size_t length = Byte();
        std::string text;
        for (size_t i = 0; i < length && pos_ < size_; ++i) {
            text.push_back(static_cast<char>(Byte()));
        }
        return text;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace Z = Kelpwood::ZOLCCommands;
    const auto* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t templateSize = end != nullptr ? static_cast<size_t>(end - data) : size;
    const std::string commandTemplate(reinterpret_cast<const char*>(data), templateSize);
    Source source(data + templateSize, size - templateSize);

    const size_t count = Z::FindPlaceholders(commandTemplate).size();
    // One argument more or fewer now and then, to reach the count check.
    const uint8_t adjust = source.Byte();
    const size_t wanted = adjust == 0xFF ? count + 1 : (adjust == 0xFE && count > 0 ? count - 1 : count);
    Z::ArgumentList arguments;
    for (size_t i = 0; i < wanted; ++i) {
        switch (source.Byte() % 8) {
        case 0: arguments.push_back(Z::MakeArgument(static_cast<int32_t>(source.Integer(4)))); break;
        case 1: arguments.push_back(Z::MakeArgument(static_cast<uint32_t>(source.Integer(4)))); break;
        case 2: arguments.push_back(std::make_shared<Z::USmallIntegerArgument>(source.Byte())); break;
        case 3: arguments.push_back(std::make_shared<Z::ULargeIntegerArgument>(source.Integer(8))); break;
        case 4: arguments.push_back(Z::MakeArgument(Z::NegativeZero{})); break;
        case 5: arguments.push_back(Z::MakeArgument(source.Text())); break;
        case 6: {
            const std::string text = source.Text();
            arguments.push_back(Z::MakeArgument(std::vector<uint8_t>(text.begin(), text.end())));
            break;
        }
        default: arguments.push_back(Z::MakeArgument(static_cast<char>(source.Byte()))); break;
        }
    }
    std::ostringstream out;
    try {
        Z::FormatCommand(out, commandTemplate, arguments);
    } catch (const Kelpwood::CommandException&) {
        // Wrong counts and unsupported placeholders are refusals, not faults.
    }
    return 0;
}
