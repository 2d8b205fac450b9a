#include "tool/render.h"

#include "tool/exceptions.h"

namespace Kelpwood::ZAVTool {

// The picture needs the TIFF writer, which this build does not have yet.
void Render(const std::vector<std::string>&)
{
    throw UnimplementedException("The render command is not available in this version");
}

}  // namespace Kelpwood::ZAVTool
