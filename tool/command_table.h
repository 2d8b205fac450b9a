// The utility's commands by name (exact, case-sensitive). Built before main runs and
// never changed. "render" is not here: it needs no printer, so main runs it before a
// printer is resolved (tool/render.h).
#pragma once

#include <string>
#include <unordered_map>

#include "tool/commands.h"

namespace Kelpwood::ZAVTool {

extern const std::unordered_map<std::string, CommandHandler> CommandTable;

}  // namespace Kelpwood::ZAVTool
