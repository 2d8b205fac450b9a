// zavtool render [input] [-o file] [-r resolution]: a ZOLC command file drawn into a
// 1-bit TIFF picture of its first label. Needs no printer.
#pragma once

#include <string>
#include <vector>

namespace Kelpwood::ZAVTool {

// The words after "render". Throws the driver's exceptions (and the image library's)
// on failure; main reports them with exit status 1.
void Render(const std::vector<std::string>& words);

}  // namespace Kelpwood::ZAVTool
