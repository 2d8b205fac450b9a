#include "filter/zolc_filter.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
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

// The page's commands. Each field is checked against its placeholder in these templates.
constexpr const char* kLabelSizeCommand = "Daaaa,bbbb,cccc";
constexpr const char* kGraphicCommand = "SG;aaaa,bbbb,cccc,dddd,e,g/0";
constexpr const char* kRFIDCommand = "XBaa;bbbb,cccc,d,Tff,Gk,Vs,Btt=w/512";
constexpr const char* kIssueCommand = "XS;I,aaaa,bbbcde$fgh";

// What a field holds and the unit of its numbers, for the message that refuses a value.
struct Field {
    const char* command;  // the template
    std::size_t index;    // the placeholder's position in it
    std::string what;
    const char* unit;     // "" for a bare number
};

const char* const kTenths = "tenths of a millimetre";
const Field kPitchField{kLabelSizeCommand, 0, "The label is too long for the printer", kTenths};
const Field kWidthField{kLabelSizeCommand, 1, "The label is too wide for the printer", kTenths};
const Field kLengthField{kLabelSizeCommand, 2, "The label is too long for the printer", kTenths};
const Field kGraphicXField{kGraphicCommand, 0, "The graphic starts too far across the label for the printer", kTenths};
const Field kGraphicYField{kGraphicCommand, 1, "The graphic starts too far along the label for the printer", kTenths};
const Field kGraphicWidthField{kGraphicCommand, 2, "The graphic is too wide for the printer", "dots"};
const Field kGraphicHeightField{kGraphicCommand, 3, "The graphic is too long for the printer", "dots"};
const Field kCopiesField{kIssueCommand, 0, "The page asks for too many copies for the printer", "copies"};
const Field kSpeedField{kIssueCommand, 4, "The print speed is too high for the printer", ""};
constexpr std::size_t kRFIDDataIndex = 8;

// A value the field cannot hold would reach the printer cut to its leading digits (a
// different label size, copy count or tag content), so it stops the page instead:
// FilterException "<what> (<value> <unit>, at most <largest>)". For a text field the
// value is its length in characters.
void CheckFits(const Field& field, uint64_t value) {
    const std::string_view command(field.command);
    const ZOLCCommands::PlaceholderSpan span = ZOLCCommands::FindPlaceholders(command).at(field.index);
    const uint64_t largest = ZOLCCommands::FieldMaximum(command.substr(span.start, span.length));
    if (value <= largest) {
        return;
    }
    std::ostringstream message;
    message << field.what << " (" << value << (*field.unit != '\0' ? " " : "") << field.unit << ", at most "
            << largest << ")";
    throw FilterException(message.str());
}

// Sizes and positions are kept in 64 bits, so CheckFits sees their true value before
// they are written.
std::shared_ptr<ZOLCCommands::Argument> Large(uint64_t value) {
    return std::make_shared<ZOLCCommands::ULargeIntegerArgument>(value);
}

// The page's printed area sent raw: its rows go to the output straight from the page, as
// Bitmap::Encode writes them, so the page is never copied.
class PageAreaArgument : public ZOLCCommands::Argument {
public:
    PageAreaArgument(const Pixmill::Bitmap& page, const Pixmill::Rectangle& area) : page_(page), area_(area) {}

    // The area goes out whole: the graphic's placeholder has no limit.
    bool Format(std::ostream& out, std::string_view /*placeholder*/) const override {
        try {
            page_.Encode(Pixmill::BitmapFormat::Raw, out, area_);
        } catch (const Pixmill::BitmapException&) {
            // A failed output is the writer's to report; anything else is not expected.
            if (!out.fail()) {
                throw;
            }
        }
        return !out.fail();
    }

private:
    const Pixmill::Bitmap& page_;
    Pixmill::Rectangle area_;
};

// The SG command's values, all worked out (and the MORVO stream built) before any byte of
// the page is written.
struct Graphic {
    uint64_t x;  // 0.1 mm
    uint64_t y;
    uint32_t width;   // dots
    uint32_t height;  // dots, or the resolution class for MORVO
    char type;        // '1' raw rows, '3' MORVO
    std::vector<uint8_t> morvo;
};

// The graphic of the printed area as the Compression option asks; MORVO failures fall
// back to raw rows.
Graphic PrepareGraphic(const Pixmill::Bitmap& page, const Pixmill::Rectangle& box, const CUPSPageHeader& header,
                       std::string mode) {
    Graphic graphic{ToTenthsOfMillimetre(box.topLeft.x, header.resolution.x),
                    ToTenthsOfMillimetre(box.topLeft.y, header.resolution.y),
                    box.GetWidth(),
                    box.GetHeight(),
                    '1',
                    {}};
    CheckFits(kGraphicXField, graphic.x);
    CheckFits(kGraphicYField, graphic.y);
    CheckFits(kGraphicWidthField, graphic.width);
    if (mode == "Auto" || mode == "MORVO") {
        try {
            std::stringstream stream;
            page.Encode(Pixmill::BitmapFormat::MORVO, stream, box);
            graphic.morvo = ReadWholeStream(stream);
        } catch (const Pixmill::BitmapException&) {
            mode = "None";
        }
    }
    if (mode == "Auto") {
        const uint64_t raw = (uint64_t{graphic.width} + 7) / 8 * graphic.height;
        mode = raw < graphic.morvo.size() ? "None" : "MORVO";
        Logger::Debug() << "Compression mode is auto, MORVO is " << graphic.morvo.size()
                        << " bytes and uncompressed it is " << raw << ", choosing " << mode << std::endl;
    }
    if (mode == "MORVO") {
        graphic.type = '3';
        graphic.height = header.resolution.x <= 599 ? 300u : 600u;
    } else {
        graphic.morvo.clear();
    }
    CheckFits(kGraphicHeightField, graphic.height);  // a raw graphic's rows; MORVO's always fit
    return graphic;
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
        const std::string data = RFIDData(this->options, memory.option);
        if (!IsSendableRFIDData(data)) {
            throw FilterException(std::string("The RFID data of ") + memory.option +
                                  " holds characters that cannot be sent to the printer");
        }
        CheckFits({kRFIDCommand, kRFIDDataIndex,
                   std::string("The RFID data of ") + memory.option + " is too long for the printer", "characters"},
                  data.size());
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
    // Every value of the page is worked out and checked first: a page the printer cannot
    // be told exactly is refused before any byte of it is written.
    if (header.resolution.x == 0 || header.resolution.y == 0) {
        throw FilterException("The page's resolution is zero");
    }

    const uint64_t gap = static_cast<uint64_t>(GetClampedCustomInt(options, "LabelGap", kMinLabelGap, kMaxLabelGap, 0));
    const uint64_t width = ToTenthsOfMillimetre(header.pageSize.x, 72);
    const uint64_t length = ToTenthsOfMillimetre(header.pageSize.y, 72);
    CheckFits(kPitchField, length + gap);
    CheckFits(kWidthField, width);
    CheckFits(kLengthField, length);
    const FineAdjustmentCommands adjustments = ZOLCCommandWriter::PrepareFineAdjustments(options);

    const uint32_t copies = header.NumCopies;
    const int32_t cut = std::clamp(options.GetInt("CutInterval", 0), 0, kMaxCutInterval);
    const uint32_t speed = options.GetUnsigned("PrintSpeed", 3);
    const std::string sensorName = options.GetString("Sensor", "");
    const uint32_t sensor = sensorName == "Reflective" ? 1 : sensorName == "Transmissive" ? 2 : 0;
    CheckFits(kCopiesField, copies);
    CheckFits(kSpeedField, speed);

    const Pixmill::Rectangle box = page.GetBoundingBox();
    const bool blank = box.bottomRight.x == 0 || box.bottomRight.y == 0;
    std::optional<Graphic> graphic;
    if (blank) {
        Logger::Debug() << "Page " << PageCount() << " is blank" << std::endl;
    } else {
        graphic = PrepareGraphic(page, box, header, options.GetString("Compression", "Auto"));
    }

    writer.WriteCommand(kLabelSizeCommand, ZOLCCommands::ArgumentList{Large(length + gap), Large(width), Large(length)});
    writer.WriteFineAdjustments(adjustments);
    writer.WriteCommand("C");
    if (graphic) {
        std::shared_ptr<ZOLCCommands::Argument> data;
        if (graphic->type == '3') {
            data = ZOLCCommands::MakeArgument(std::move(graphic->morvo));
        } else {
            data = std::make_shared<PageAreaArgument>(page, box);
        }
        writer.WriteCommand(kGraphicCommand,
                            ZOLCCommands::ArgumentList{Large(graphic->x), Large(graphic->y),
                                                       ZOLCCommands::MakeArgument(graphic->width),
                                                       ZOLCCommands::MakeArgument(graphic->height),
                                                       ZOLCCommands::MakeArgument(graphic->type), data});
    }

    for (const RFIDMemory& memory : kRFIDMemories) {
        const std::string data = RFIDData(options, memory.option);
        if (!data.empty()) {
            writer.WriteCommand(kRFIDCommand, 0, 0, 0, "r", 24, 0, 1, memory.bank, data);
        }
    }

    writer.WriteCommand(kIssueCommand, copies, cut, sensor, options.GetBool("StripLabel", false) ? "D" : "C", speed,
                        static_cast<uint32_t>(printMethod), 0, 1);
}

}  // namespace Kelpwood
