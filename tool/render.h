// zavtool render [input] [-o file] [-r resolution]: a ZOLC command file (the raster
// filter's output) drawn into a 1-bit TIFF picture of its first label. Needs no printer.
//
// Resolution word: a decimal number (white space and a sign before it accepted) and a
// unit: none or "dpi" with 200/203, 300/305, 600/609; "dpmm" with 8, 12, 24. The picture
// is drawn in dots per millimetre: 8 (the default), 12 or 24.
//
// What is read (only lines that begin with "{" are looked at):
//   {D<pitch>,<width>,<length>[,<nnnn>]|}[CR]   the label size, a whole line: pitch 4-5
//                                digits, width 4, length 4-5, in 0.1 mm. Canvas: width x
//                                dpmm / 10 by pitch x dpmm / 10 dots, white. Lines before it
//                                are skipped.
//   {SG[0];x,y,w,h,[M...,]t,[len4 + 1 byte][len2]data|...   a graphic (ReadGraphicCommand)
//   {XS...                       ends the label: nothing after it is drawn
// A graphic is pasted at (x x dpmm / 10, y x dpmm / 10) dots, its column rounded to the
// nearest whole byte; what falls beyond the canvas is clipped.
//
// Bounds: the canvas and a raw graphic hold at most Pixmill::kMaxPictureBytes (256 MiB) pixel
// bytes: a label of 99999 x 9999 tenths of a millimetre fits at 8 or 12 dots per millimetre
// (80 or 180 MB), at 24 one up to 3.7 m long at full width, and every label the raster filter
// writes (9999 x 9999) fits at every resolution. Graphic data is read in pieces, so memory
// follows the bytes that really arrived, never an announced length; a MORVO graphic is
// expanded only as far as the canvas reaches.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/geometry.h"

namespace Kelpwood::ZAVTool {

// The words after "render". Throws on failure (main reports it with exit status 1):
//   InvalidArgumentException  a word ("Expected filename after '-o'", "There can be only
//                             one output filename", "Expected resolution after '-r'",
//                             "Multiple resolution arguments specified", "Multiple input
//                             files specified", "Invalid value for argument \"<word>\":
//                             Invalid resolution"), or an output that is the input file
//                             itself ("The output file is the input file"), refused before
//                             the output is touched
//   IOException               "Unable to read from input file", "Unable to read from output
//                             file" (it cannot be opened), "Unable to write to output file"
//                             or "... standard output" (the picture was not written whole)
//   and what the functions below throw. A named output file is created empty before the
// input is read and stays empty when the input fails.
void Render(const std::vector<std::string>& words);

// The dots per millimetre a resolution word stands for (8, 12 or 24); anything else throws
// InvalidArgumentException(word, "Invalid resolution").
uint32_t ParseResolution(const std::string& word);

// Reads lines up to the label size command and returns the canvas size in dots.
// InvalidFormatException "End of file reached before label size command found".
Pixmill::Size FindLabelSize(std::istream& in, uint32_t dotsPerMillimetre);

// Draws every graphic up to the first "{XS" (or the end of the input) into a white canvas
// of the given size. InvalidFormatException "The label size is zero" for an empty canvas,
// "The label is too large to draw (<n> bytes, at most 268435456)"; IOException
// "Unexpected end of file" for "{" without two more characters; and ReadGraphicCommand's.
Pixmill::Bitmap RenderCommands(std::istream& in, const Pixmill::Size& size, uint32_t dotsPerMillimetre);

// One graphic with its origin in dots; the stream stands just after "{SG". A MORVO graphic
// holds only its rows above canvasHeight (counted on the canvas, from the origin's row): the
// records below are checked as the others are but not expanded, so its cost follows the
// canvas and the data's length. Fields:
// x, y in 0.1 mm, or in dots when the field ends in 'D' ("0100D"); width, height in dots
// (decimal); type in hexadecimal: 1 raw rows, 3 MORVO records, A read but not drawn. The
// short form's MORVO data starts with its 2-byte big-endian length; the long form ("SG0;")
// carries a 4-byte big-endian length and one unexamined byte after the type (0: the length
// is found as in the short form). Failures, in the order they are met:
//   IOException "Unexpected end of input" (nothing after "{SG" or "{SG0")
//   InvalidFormatException "Syntax error" (no ';')
//   ReadCommaField's, field by field; InvalidFormatException "Unexpected value" for a
//     number field that does not start with a digit (a hexadecimal one for the type)
//   IOException "Unexpected end of file" (long-form length cut off)
//   IOException "Unable to read MORVO data size"
//   UnimplementedException "Graphics format unsupported (<type field>)": a type other than
//     1, 3 and A whose length is to be found from its type, before any data
//   before the data: InvalidFormatException "Graphics data does not match format" (a raw
//     length other than its rows' bytes), "The graphic is too large to draw (<n> bytes, at
//     most 268435456)" (raw rows); Pixmill::BitmapException "MORVO data invalid"
//     (more MORVO bytes than the decoder takes)
//   IOException "Unable to read expected amount of data"
//   InvalidFormatException "Graphics data does not match format" (no '|' after the data)
//   the MORVO decoder's Pixmill::BitmapException; UnimplementedException for any type but
//     1 and 3 that got this far
Pixmill::Bitmap ReadGraphicCommand(std::istream& in, uint32_t dotsPerMillimetre,
                                   uint32_t canvasHeight = UINT32_MAX);

// One to six characters ended by ',' (consumed, not returned). A field cut off by the end
// of the input after at least one character is returned as read. IOException "Unexpected
// end of file" for nothing before the end or seven characters without ','; an empty field:
// InvalidFormatException "Unexpected value".
std::string ReadCommaField(std::istream& in);

}  // namespace Kelpwood::ZAVTool
