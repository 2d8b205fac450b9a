// The language filter for the RXHK9M card printer. It writes binary escape sequences,
// unframed (hexadecimal; "h16" is a 16-bit value, low byte first):
//
//   initialise                1B 40
//   thermal printing mode m   1F 62 m 00      m: 0 simplex front, 1 simplex back, 2 duplex
//   page height h             1B 50 h16
//   printing side s           1F 63 s 00      s: 0 front, 1 back
//   skip n blank rows         1F 61 n16       1 <= n <= 64; longer runs take several
//   one raster row            1B 2E 00 01 00 00, then exactly 108 data bytes
//   print                     1B 0C simplex, 1F 64 duplex
//   knife cut                 1B 69
//
// A job is: initialise and the thermal mode; per card side the page height (first page
// only), the side, the rows (each centred in 108 bytes, or cut to its first 108; blank
// runs skipped, trailing blank rows dropped), then for a simplex page or a duplex back
// side the print command and, with CuttingMode "EveryPage", a cut. An odd duplex job
// ends with a back side selection and a print without rows; "EndOfDocument" cuts once
// at the very end.
//
// Duplex cards take odd pages on the front and even pages on the back; with
// "DuplexTumble" the page loop turns every back side by 180 degrees first.
//
// Options (read once, in the constructor):
//   Duplex           "None" | "DuplexNoTumble" | "DuplexTumble"   (else a warning, "None")
//   CuttingMode      "None" | "EveryPage" | "EndOfDocument"       (else a warning, "None")
//   PrintOnBackOnly  exactly "True" prints simplex pages on the back
//
// The page height field is 16 bits: a page taller than 65535 rows is refused with a
// FilterException before any byte of it is written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>

#include "filter/filter.h"

namespace Kelpwood {

class RXHK9MFilter : public Filter {
public:
    enum class DuplexMode : int32_t { None = 0, NoTumble = 1, Tumble = 2 };
    enum class CuttingMode : int32_t { None = 0, EveryPage = 1, EndOfDocument = 2 };

    // Bytes of picture data in every raster row command: the card's printable width.
    static constexpr std::size_t kRowBytes = 108;
    // Longest blank run one skip command carries.
    static constexpr uint32_t kMaxSkip = 64;

    RXHK9MFilter(std::istream& input, std::ostream& output, const OptionStore& options);
    ~RXHK9MFilter() override;

    // Queries the printer over the CUPS back channel (descriptor 3). On failure logs
    // "The printer status could not be retrieved: <reason>" at info level and returns
    // false. Nothing in the job calls it.
    bool GetPrinterStatus(int32_t& status) override;
    void StartJob() override;
    void EndJob() override;
    void PrintPage(Pixmill::Bitmap& page, const CUPSPageHeader& header) override;
    bool PageNeedsTumbling() override;

    DuplexMode GetDuplexMode() const { return duplexMode_; }
    CuttingMode GetCuttingMode() const { return cuttingMode_; }
    bool PrintsOnBackOnly() const { return printOnBackOnly_; }

    // The side (0 front, 1 back) of the page numbered by PageCount().
    int32_t CurrentSide() const;

    // The single commands of the table above. SetThermalMode and SetPrintingSide throw
    // InternalInconsistencyException for a value outside their table, after writing
    // their first two bytes.
    void Initialise();
    void SetThermalMode(int32_t mode);
    void SetPageHeight(uint16_t height);
    void SetPrintingSide(int32_t side);
    void SkipRows(uint32_t count);
    void Print();
    void Cut();

private:
    static constexpr std::size_t kRowPrefixBytes = 6;

    void WriteBytes(const uint8_t* bytes, std::size_t count);
    template <std::size_t N>
    void WriteBytes(const uint8_t (&bytes)[N]) { WriteBytes(bytes, N); }
    void WriteUInt16LE(uint16_t value);

    DuplexMode duplexMode_ = DuplexMode::None;
    bool printOnBackOnly_ = false;
    CuttingMode cuttingMode_ = CuttingMode::None;
    int32_t firstPageHeight_ = 0;
    // One raster row command, reused for every row: the prefix, then the row centred
    // between zero padding.
    std::array<uint8_t, kRowPrefixBytes + kRowBytes> rowCommand_{};
};

}  // namespace Kelpwood
