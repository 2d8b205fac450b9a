// The language filter for printers driven in ZPL. Each page goes out as one downloaded
// graphic that spans the full page width and only the rows that hold black pixels,
// printed at those rows' position and deleted again ("\n" is one line feed byte):
//
//   ~DGR:PAGE.GRF,<rows x bytes per row>,<bytes per row>,\n
//   <the rows in hexadecimal, see WriteZPLHexRows>
//   \n^XA\n
//   ^FX JOB NAME: <job name>^FS\n        first page of the job only
//   ^MMC,\n  or  ^MMP,\n                 first page only: cutter or peel-off media mode
//   ^PR<speed>,<speed>,\n                first page only
//   ^FO0,<first black row>\n
//   ^IMR:PAGE.GRF^FS\n^XZ\n^IDR:PAGE.GRF^FS\n
//
// Numbers are decimal without leading zeros. A blank page downloads a graphic of 0 bytes
// and is placed at row 0. Positions are in dots, so the page's resolution is not used.
// Options (read on the first page): Title (job name, default "Untitled"), CutInterval
// (non-zero: cutter), StripLabel (peel-off when not cutting), PrintSpeed (default 2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "filter/filter.h"

namespace Kelpwood {

class ZPLFilter : public Filter {
public:
    ZPLFilter(std::istream& input, std::ostream& output, const OptionStore& options);

    // Never has a status to give: stores 0 and returns false.
    bool GetPrinterStatus(int32_t& status) override;

    // Writes the page's block above. Throws IOException "Unable to write to output" when
    // the output stream fails, so a broken pipe ends the job instead of passing for success.
    void PrintPage(Pixmill::Bitmap& page, const CUPSPageHeader& header) override;
};

// The job name of the "^FX" comment: the title cut to its first 20 bytes, with "^", "~"
// and control bytes replaced by "_" so job text can neither start a ZPL command nor
// break the line.
std::string ZPLJobName(const std::string& title);

// Writes rowCount rows of bytesPerRow bytes each, starting at rows, as upper-case
// hexadecimal digits, high half first. Line breaks follow the ZPL graphic's byte index k
// (counted from 0 across rows): a "\n" follows byte j of a row when k is a multiple of 40
// and j is neither the row's first nor its last byte. So with 100 bytes per row the
// breaks follow k = 40, 80, 120, 160, 240, ...; with 40 bytes per row there are none.
// REQUIRES: rows holds rowCount x bytesPerRow bytes (none are read when either is 0).
// Writes through a fixed local buffer: a few large writes per page, no allocation.
// Throws IOException "Unable to write to output" once the stream has failed.
void WriteZPLHexRows(std::ostream& output, const uint8_t* rows, std::size_t bytesPerRow,
                     std::size_t rowCount);

}  // namespace Kelpwood
