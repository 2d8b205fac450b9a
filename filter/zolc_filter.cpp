#include "filter/zolc_filter.h"

#include <algorithm>
#include <array>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/logger.h"
#include "common/vector_stream.h"
#include "common/zolc_printer_status.h"
#include "filter/ppd_defaults.h"
#include "image/bitmap.h"

namespace Kelpwood {
namespace {

constexpr int32_t kMinLabelGap = 20;   // 0.1 mm
constexpr int32_t kMaxLabelGap = 200;
constexpr int32_t kMaxCutInterval = 999;

struct PrintMethodName {
    std::string_view name;
    int32_t method;
};
constexpr std::array<PrintMethodName, 4> kPrintMethods{{
    {"DirectThermal", 0},
    {"ThermalTransferRibbonSaving", 1},
    {"ThermalTransfer", 2},
    {"DirectThermalHeadUp", 3},
}};

struct RFIDMemory {
    const char* option;
    int32_t bank;  // the XB command's Btt field
};
constexpr std::array<RFIDMemory, 2> kRFIDMemories{{
    {"RFIDUserMemData", 3},
    {"RFIDEPCMemData", 1},
}};

// RFID data is only written when it came in the "Custom." form and is not empty.
std::string RFIDData(const OptionStore& options, const char* option) {
    return options.IsCustom(option) ? options.GetString(option, "") : std::string();
}

// The data travels inside a framed command as text: a framing character would end the
// command early and let job text inject commands; control bytes are not RFID text.
bool IsSendableRFIDData(std::string_view data) {
    for (const char c : data) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E || c == '{' || c == '|' || c == '}') {
            return false;
        }
    }
    return true;
}

// length x 254 / unitsPerInch: points (72 per inch) or dots to 0.1 mm, truncating.
// REQUIRES: unitsPerInch != 0. Cannot overflow: length < 2^32, so length x 254 < 2^40.
uint64_t ToTenthsOfMillimetre(uint64_t length, uint64_t unitsPerInch) {
    return length * 254 / unitsPerInch;
}

// Sizes and positions are 64-bit; the formatter cuts a number wider than its field to
// its leading digits, as it does for 32-bit ones.
std::shared_ptr<ZOLCCommands::Argument> Large(uint64_t value) {
    return std::make_shared<ZOLCCommands::ULargeIntegerArgument>(value);
}

struct Graphic {
    char type;      // '1' raw rows, '3' MORVO
    uint32_t height;
    std::vector<uint8_t> data;
};

// The graphic as the Compression option asks; MORVO failures fall back to raw rows.
Graphic EncodeGraphic(const Pixmill::Bitmap& graphic, std::string mode, uint32_t xResolution) {
    std::vector<uint8_t> morvo;
    if (mode == "Auto" || mode == "MORVO") {
        try {
            std::stringstream stream;
            graphic.Encode(Pixmill::BitmapFormat::MORVO, stream);
            morvo = ReadWholeStream(stream);
        } catch (const Pixmill::BitmapException&) {
            mode = "None";
        }
    }
    if (mode == "Auto") {
        const std::size_t raw = graphic.GetDataSize();
        mode = raw < morvo.size() ? "None" : "MORVO";
        Logger::Debug() << "Compression mode is auto, MORVO is " << morvo.size()
                        << " bytes and uncompressed it is " << raw << ", choosing " << mode << std::endl;
    }
    if (mode == "MORVO") {
        return {'3', xResolution <= 599 ? 300u : 600u, std::move(morvo)};
    }
    return {'1', graphic.GetHeight(), graphic.GetData()};
}

}  // namespace

ZOLCFilter::ZOLCFilter(std::istream& input, std::ostream& output, const OptionStore& options)
    : Filter(input, output, options), writer(output), printMethod(-1) {
    const std::string method = this->options.GetString("PrintMethod", "");
    for (const PrintMethodName& entry : kPrintMethods) {
        if (method == entry.name) {
            printMethod = entry.method;
        }
    }
    if (printMethod < 0) {
        throw FilterException("The filter is unable to determine whether to use direct or transfer thermal mode.");
    }
    for (const RFIDMemory& memory : kRFIDMemories) {
        if (!IsSendableRFIDData(RFIDData(this->options, memory.option))) {
            throw FilterException(std::string("The RFID data of ") + memory.option +
                                  " holds characters that cannot be sent to the printer");
        }
    }
    if (this->options.GetString("CommandCharacters", "Readable") == "Unreadable") {
        writer.SetFraming(std::string(1, '\x1B'), std::string("\n\0", 2), false);
    }
}

ZOLCFilter::~ZOLCFilter() = default;

bool ZOLCFilter::GetPrinterStatus(int32_t& status) {
    try {
        status = ReadZOLCPrinterStatus(kBackChannel).StatusCode();
        return true;
    } catch (const EmptyZOLCPrinterStatusException&) {
        Logger::Info() << "Printer did not report any abnormal status" << std::endl;
    } catch (const InvalidZOLCPrinterStatusException&) {
        Logger::Info() << "The printer's status could not be understood" << std::endl;
    } catch (const ZOLCPrinterStatusException& e) {
        Logger::Error() << e.what() << std::endl;
    }
    return false;
}

void ZOLCFilter::PrintPage(Pixmill::Bitmap& page, const CUPSPageHeader& header) {
    // Positions divide by the resolution; refuse the page before any of it is written.
    if (header.resolution.x == 0 || header.resolution.y == 0) {
        throw FilterException("The page's resolution is zero");
    }

    const uint64_t gap = static_cast<uint64_t>(GetClampedCustomInt(options, "LabelGap", kMinLabelGap, kMaxLabelGap, 0));
    const uint64_t width = ToTenthsOfMillimetre(header.pageSize.x, 72);
    const uint64_t length = ToTenthsOfMillimetre(header.pageSize.y, 72);
    writer.WriteCommand("Daaaa,bbbb,cccc", ZOLCCommands::ArgumentList{Large(length + gap), Large(width), Large(length)});
    writer.WriteFineAdjustments(options);

    const uint32_t copies = header.NumCopies;
    const int32_t cut = std::clamp(options.GetInt("CutInterval", 0), 0, kMaxCutInterval);
    const uint32_t speed = options.GetUnsigned("PrintSpeed", 3);
    const std::string sensorName = options.GetString("Sensor", "");
    const uint32_t sensor = sensorName == "Reflective" ? 1 : sensorName == "Transmissive" ? 2 : 0;

    writer.WriteCommand("C");

    const Pixmill::Rectangle box = page.GetBoundingBox();
    if (box.bottomRight.x == 0 || box.bottomRight.y == 0) {
        Logger::Debug() << "Page " << PageCount() << " is blank" << std::endl;
    } else {
        const Pixmill::Bitmap graphic = page.Crop(box);
        const uint64_t x = ToTenthsOfMillimetre(box.topLeft.x, header.resolution.x);
        const uint64_t y = ToTenthsOfMillimetre(box.topLeft.y, header.resolution.y);
        Graphic encoded = EncodeGraphic(graphic, options.GetString("Compression", "Auto"), header.resolution.x);
        writer.WriteCommand("SG;aaaa,bbbb,cccc,dddd,e,g/0",
                            ZOLCCommands::ArgumentList{Large(x), Large(y), ZOLCCommands::MakeArgument(graphic.GetWidth()),
                                                       ZOLCCommands::MakeArgument(encoded.height),
                                                       ZOLCCommands::MakeArgument(encoded.type),
                                                       ZOLCCommands::MakeArgument(std::move(encoded.data))});
    }

    for (const RFIDMemory& memory : kRFIDMemories) {
        const std::string data = RFIDData(options, memory.option);
        if (!data.empty()) {
            writer.WriteCommand("XBaa;bbbb,cccc,d,Tff,Gk,Vs,Btt=w/512", 0, 0, 0, "r", 24, 0, 1, memory.bank, data);
        }
    }

    writer.WriteCommand("XS;I,aaaa,bbbcde$fgh", copies, cut, sensor,
                        options.GetBool("StripLabel", false) ? "D" : "C", speed,
                        static_cast<uint32_t>(printMethod), 0, 1);
}

}  // namespace Kelpwood
