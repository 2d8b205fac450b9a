/*
 * Turns each 1-bit page bitmap into the command bytes of a thermal card printer, with the options
 * fixed in the constructor. StartJob has to come first: it initialises the printer and sets the
 * thermal mode that matches the duplex option. PrintPage sends the card height on the first page
 * and picks the side from PageCount. It sends rows that have ink, turns blank runs into skip
 * commands, and prints and cuts as the modes require. EndJob completes an odd duplex job and makes
 * the end-of-document cut.
 */
#include "filter/rxhk9m_filter.h"

#include <algorithm>
#include <cstring>

#include "common/logger.h"
#include "filter/rxhk9m_queries.h"
#include "filter/raster_reader.h"
#include "image/bitmap.h"

namespace Kelpwood {
namespace {

// CUPS hands a filter the printer's back channel as this descriptor.
constexpr int kBackChannelFd = 3;

constexpr uint8_t kInitialise[] = {0x1B, 0x40};
constexpr uint8_t kThermalMode[] = {0x1F, 0x62};
constexpr uint8_t kPageHeight[] = {0x1B, 0x50};
constexpr uint8_t kPrintingSide[] = {0x1F, 0x63};
constexpr uint8_t kSkipRows[] = {0x1F, 0x61};
constexpr uint8_t kRowPrefix[] = {0x1B, 0x2E, 0x00, 0x01, 0x00, 0x00};
constexpr uint8_t kPrintSimplex[] = {0x1B, 0x0C};
constexpr uint8_t kPrintDuplex[] = {0x1F, 0x64};
constexpr uint8_t kCut[] = {0x1B, 0x69};

// A missing option reads as "None"; any unrecognised value is logged and treated as no duplex.
RXHK9MFilter::DuplexMode ReadDuplexMode(const OptionStore& options)
{
    const std::string value = options.GetString("Duplex", "None");
    if (value == "None")
        return RXHK9MFilter::DuplexMode::None;
    if (value == "DuplexNoTumble")
        return RXHK9MFilter::DuplexMode::NoTumble;
    if (value == "DuplexTumble")
        return RXHK9MFilter::DuplexMode::Tumble;
    Logger::Warning() << "Unable to determine two-sided printing mode, defaulting to front-only" << std::endl;
    return RXHK9MFilter::DuplexMode::None;
}

// Same scheme as ReadDuplexMode: a missing option means None, and unknown values warn and fall
// back to None.
RXHK9MFilter::CuttingMode ReadCuttingMode(const OptionStore& options)
{
    const std::string value = options.GetString("CuttingMode", "None");
    if (value == "None")
        return RXHK9MFilter::CuttingMode::None;
    if (value == "EveryPage")
        return RXHK9MFilter::CuttingMode::EveryPage;
    if (value == "EndOfDocument")
        return RXHK9MFilter::CuttingMode::EndOfDocument;
    Logger::Warning() << "Unable to detemrine cutting mode, defaulting to none" << std::endl;
    return RXHK9MFilter::CuttingMode::None;
}

}  // namespace

RXHK9MFilter::RXHK9MFilter(std::istream& input, std::ostream& output, const OptionStore& options)
    : Filter(input, output, options)
{
    // Reads the base's options member through this->, not the constructor parameter of the same
    // name.
    duplexMode_ = ReadDuplexMode(this->options);
    cuttingMode_ = ReadCuttingMode(this->options);
    printOnBackOnly_ = this->options.GetString("PrintOnBackOnly", "False") == "True";
    // Only the prefix is filled here; the data part of rowCommand_ is rewritten for each row in
    // PrintPage.
    std::copy(std::begin(kRowPrefix), std::end(kRowPrefix), rowCommand_.begin());
}

RXHK9MFilter::~RXHK9MFilter() = default;

bool RXHK9MFilter::GetPrinterStatus(int32_t& status)
{
    try {
        // On failure status is left unchanged, the cause is logged at info level and false is
        // returned instead of rethrowing.
        status = QueryRXHK9MPrinterState(kBackChannelFd).StatusCode();
        return true;
    } catch (const RXHK9MPrinterException& e) {
        Logger::Info() << "The printer status could not be retrieved: " << e.what() << std::endl;
        return false;
    }
}

void RXHK9MFilter::StartJob()
{
    Initialise();
    // Mode 2 for any duplex mode; otherwise 1 or 0 by PrintOnBackOnly, matching the side that
    // CurrentSide picks.
    if (duplexMode_ != DuplexMode::None)
        SetThermalMode(2);
    else
        SetThermalMode(printOnBackOnly_ ? 1 : 0);
}

void RXHK9MFilter::EndJob()
{
    // An odd duplex job's last card still waits for its back side: print it blank.
    if (duplexMode_ != DuplexMode::None && PageCount() % 2 == 1) {
        // PrintPage sent the front without Print; selecting side 1 with no rows and printing
        // finishes the card, with the same per-page cut.
        SetPrintingSide(1);
        Print();
        if (cuttingMode_ == CuttingMode::EveryPage)
            Cut();
    }
    if (cuttingMode_ == CuttingMode::EndOfDocument)
        Cut();
}

bool RXHK9MFilter::PageNeedsTumbling()
{
    // True only under DuplexTumble and only for even pages, the back sides.
    return duplexMode_ == DuplexMode::Tumble && PageCount() % 2 == 0;
}

int32_t RXHK9MFilter::CurrentSide() const
{
    // Duplex alternates: odd pages go on the front (0) and even pages on the back (1), so page 3
    // is the front of the second card. Simplex keeps every page on one side.
    switch (duplexMode_) {
    case DuplexMode::None:
        return printOnBackOnly_ ? 1 : 0;
    case DuplexMode::NoTumble:
    case DuplexMode::Tumble:
        return PageCount() % 2 == 1 ? 0 : 1;
    }
    // Reached only with a duplexMode_ outside the three named values.
    throw InternalInconsistencyException("Unknown two-sided printing mode");
}

void RXHK9MFilter::PrintPage(Pixmill::Bitmap& page, const CUPSPageHeader& header)
{
    // The printer learns the card's height as 16 bits; a taller page would be announced
    // with a wrong height, so it is refused before any of its bytes go out.
    if (header.cupsHeight > 0xFFFF)
        throw FilterException("The page is too tall for the card printer (" + std::to_string(header.cupsHeight) +
                              " rows, at most 65535)");

    // A PageCount of 1 is taken as the first page: its height is sent once for the whole job, and
    // later pages are only compared with it.
    const int32_t pageNumber = PageCount();
    if (pageNumber == 1) {
        firstPageHeight_ = static_cast<int32_t>(header.cupsHeight);
        SetPageHeight(static_cast<uint16_t>(header.cupsHeight));
    } else if (static_cast<int64_t>(header.cupsHeight) != firstPageHeight_) {
        Logger::Warning() << "The document contains pages of varying heights, the result may not be accurate."
                          << std::endl;
    }

    const int32_t side = CurrentSide();
    Logger::Debug() << "Printing page " << pageNumber << " on the " << (side == 1 ? "back" : "front") << std::endl;
    SetPrintingSide(side);

    const std::size_t bytesPerRow = page.GetBytesPerRow();
    std::size_t leftPadding = 0;
    // A narrower bitmap is centred, with the odd byte going right: a row 5 bytes short gets 2 on
    // the left and 3 on the right. A wider one keeps leftPadding 0 and loses its bytes beyond
    // kRowBytes.
    if (bytesPerRow <= kRowBytes) {
        const std::size_t padding = kRowBytes - bytesPerRow;
        leftPadding = padding / 2;
        Logger::Debug() << "Total padding: " << padding << " bytes (meaning " << leftPadding << " on the left and "
                        << padding - leftPadding << " on the right)" << std::endl;
    } else {
        Logger::Info() << "Bitmap is wider than the destination page" << std::endl;
    }
    const std::size_t copied = std::min(bytesPerRow, kRowBytes);

    uint8_t* const rowData = rowCommand_.data() + kRowPrefixBytes;
    std::fill(rowData, rowData + kRowBytes, 0);  // the padding stays zero for the whole page

    // Blank rows are only counted here; the run goes out as skip commands just before the next row
    // that has ink.
    uint32_t blankRun = 0;
    const uint32_t height = page.GetHeight();
    for (uint32_t row = 0; row < height; ++row) {
        if (page.IsRowBlank(row)) {
            ++blankRun;
            continue;
        }
        SkipRows(blankRun);
        blankRun = 0;
        // Every row copies exactly copied bytes at the same offset, so the zero padding set above
        // is never overwritten.
        if (copied > 0)
            std::memcpy(rowData + leftPadding, page.RowSpan(row).data(), copied);
        // Prefix and row data go out together as one command of rowCommand_.size() bytes.
        WriteBytes(rowCommand_.data(), rowCommand_.size());
    }
    // A blank run that reaches the bottom is never sent: the card ends there anyway.

    // A duplex front side waits for its back side before the card is printed.
    if (duplexMode_ != DuplexMode::None && side == 0)
        return;
    Print();
    if (cuttingMode_ == CuttingMode::EveryPage)
        Cut();
}

void RXHK9MFilter::Initialise()
{
    Logger::Debug() << "Initialising printer" << std::endl;
    WriteBytes(kInitialise);
}

void RXHK9MFilter::SetThermalMode(int32_t mode)
{
    WriteBytes(kThermalMode);
    uint8_t value;
    switch (mode) {
    case 0:
        Logger::Debug() << "Setting thermal printing mode to simplex (front only)" << std::endl;
        value = 0;
        break;
    case 1:
        Logger::Debug() << "Setting thermal printing mode to simplex (back only)" << std::endl;
        value = 1;
        break;
    case 2:
        Logger::Debug() << "Setting thermal printing mode to duplex" << std::endl;
        value = 2;
        break;
    default:
        throw InternalInconsistencyException("Unknown thermal printing mode");
    }
    // The mode byte is followed by a zero byte.
    const uint8_t tail[] = {value, 0x00};
    WriteBytes(tail);
}

void RXHK9MFilter::SetPageHeight(uint16_t height)
{
    Logger::Debug() << "Setting page height: " << height << std::endl;
    WriteBytes(kPageHeight);
    // Two bytes, low first; PrintPage refuses heights above 0xFFFF before narrowing to uint16_t.
    WriteUInt16LE(height);
}

void RXHK9MFilter::SetPrintingSide(int32_t side)
{
    WriteBytes(kPrintingSide);
    if (side == 0)
        Logger::Debug() << "Setting printing side to front" << std::endl;
    else if (side == 1)
        Logger::Debug() << "Setting printing side to back" << std::endl;
    else
        throw InternalInconsistencyException("Unknown printing side");
    const uint8_t tail[] = {static_cast<uint8_t>(side), 0x00};
    WriteBytes(tail);
}

void RXHK9MFilter::SkipRows(uint32_t count)
{
    // Runs longer than kMaxSkip are split: 2 x kMaxSkip + 5 rows go out as kMaxSkip, kMaxSkip and
    // 5. A count of 0 writes nothing.
    while (count > 0) {
        const uint32_t step = std::min(count, kMaxSkip);
        WriteBytes(kSkipRows);
        WriteUInt16LE(static_cast<uint16_t>(step));
        count -= step;
    }
}

void RXHK9MFilter::Print()
{
    // Any duplex mode uses the duplex command, including the blank back that EndJob sends.
    if (duplexMode_ != DuplexMode::None) {
        Logger::Debug() << "Issuing duplex print command" << std::endl;
        WriteBytes(kPrintDuplex);
    } else {
        Logger::Debug() << "Issuing simplex print command" << std::endl;
        WriteBytes(kPrintSimplex);
    }
}

void RXHK9MFilter::Cut()
{
    Logger::Debug() << "Performing knife cut" << std::endl;
    WriteBytes(kCut);
}

void RXHK9MFilter::WriteBytes(const uint8_t* bytes, std::size_t count)
{
    output->write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
}

void RXHK9MFilter::WriteUInt16LE(uint16_t value)
{
    // Little-endian: 600 (0x0258) is written as 0x58, 0x02.
    const uint8_t bytes[] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
    WriteBytes(bytes);
}

}  // namespace Kelpwood
