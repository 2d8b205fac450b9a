// The language filter for label printers that take ZOLC. Every page becomes one fixed
// sequence of framed commands (zolc_command_writer.h), sizes and positions in 0.1 mm:
//
//   D<pitch>,<width>,<length>          label size; pitch = length + LabelGap
//   AX;... and AY;...                  fine and tone adjustments, when any is set
//   C
//   SG;<x>,<y>,<w>,<h>,<type>,<data>   the page's printed area (skipped for a blank page):
//                                      type '1' raw rows, w x h dots; type '3' the MORVO
//                                      stream, h then stands for the resolution class
//                                      (300 up to 599 dpi, else 600)
//   XB00;0000,0000,r,T24,G0,V1,B03=<data>   RFIDUserMemData (B01: RFIDEPCMemData), only
//                                      for values given in the "Custom." form
//   XS;I,<copies>,<cut><sensor><strip><speed><method>01
//
// Units: points become 0.1 mm as points x 254 / 72, dots as dots x 254 / resolution, in
// 64-bit arithmetic. Every number must fit its field (at most 9999 for the sizes, the
// position, the graphic's width and raw height and the copies, 15 for the speed; RFID
// data at most 512 characters): the formatter would cut a wider one to its leading
// digits, so the page is refused instead.
//
// The graphic is MORVO-compressed when the Compression option is "MORVO", or "Auto" and
// the compressed stream is not larger than the raw bytes; a graphic the codec cannot take
// (wider than 4096 dots, too much data) goes out raw. Any other Compression sends it raw.
//
// The graphic is never copied: MORVO is encoded from the page's rows (and gives up as soon
// as its stream passes the codec's size), raw rows are written straight from the page.
//
// Failures: FilterException from the constructor for a PrintMethod outside the four
// names ("The filter is unable to determine whether to use direct or transfer thermal
// mode.") and for Custom RFID data with characters other than printable ASCII or with
// the framing characters "{", "|", "}", or longer than 512 characters; from PrintPage,
// before anything of the page is written, for a page whose resolution is 0 and for a
// number that does not fit its field, named with the field's limit: "The label is too
// long for the printer (10180 tenths of a millimetre, at most 9999)", and for a LabelGap
// or adjustment in the "Custom." form that holds no number ("Invalid value for LabelGap:
// Custom.abc"). Every value of the page (the adjustments too) is read before its first
// byte goes out. The writer's exceptions pass on.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>

#include "filter/filter.h"
#include "filter/zolc_command_writer.h"

namespace Kelpwood {

class ZOLCFilter : public Filter {
public:
    // The CUPS back channel, where the printer's status answer arrives.
    static constexpr int kBackChannel = 3;

    ZOLCFilter(std::istream& input, std::ostream& output, const OptionStore& options);
    ~ZOLCFilter() override;

    // The status code from the printer's answer on the back channel, if one is waiting
    // (never waits). False, with status untouched, when there is none or it is unusable.
    bool GetPrinterStatus(int32_t& status) override;

    void PrintPage(Pixmill::Bitmap& page, const CUPSPageHeader& header) override;

private:
    ZOLCCommandWriter writer;
    int32_t printMethod;  // 0 DirectThermal, 1 ...RibbonSaving, 2 ThermalTransfer, 3 ...HeadUp
};

}  // namespace Kelpwood
