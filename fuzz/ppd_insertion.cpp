// The insertion editor's line scan over any text: it either refuses an unterminated
// insertion value or copies the text, every output line being an input line or the new
// line, with no more lines than the input had.
#include "tool/insertion_editor.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unordered_set>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string newLine = "*ZAVPreJobInsertion String: \"new\"";
    std::istringstream input(text);
    std::ostringstream output;
    std::size_t replaced = 0;
    try {
        replaced = Kelpwood::ZAVTool::ReplaceInsertionLines(input, output, "PreJob", newLine);
    } catch (const Kelpwood::ZAVTool::Commands::InsertionNotSetException&) {
        return 0;
    }
    std::unordered_set<std::string> inputLines;
    std::size_t inputCount = 0;
    std::istringstream again(text);
    for (std::string line; std::getline(again, line); ++inputCount)
        inputLines.insert(line);
    std::size_t outputCount = 0, newLines = 0;
    std::istringstream written(output.str());
    for (std::string line; std::getline(written, line); ++outputCount) {
        if (line == newLine)
            ++newLines;
        else if (!inputLines.count(line))
            std::abort();
    }
    if (outputCount > inputCount || newLines < replaced || (!output.str().empty() && output.str().back() != '\n'))
        std::abort();
    return 0;
}
