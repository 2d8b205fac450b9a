/*
 * Binds each command word of the utility to its handler, so the caller picks a handler by the
 * first word and hands it the printer and the remaining words.
 */
#include "tool/command_table.h"

namespace Kelpwood::ZAVTool {

// Twelve entries, one for each handler declared in commands.h, and no two names share a handler.
const std::unordered_map<std::string, CommandHandler> CommandTable = {
    {"feedlabel", Commands::FeedLabel},
    {"getstatus", Commands::GetStatus},
    {"testlabel", Commands::TestLabel},
    {"zolc", Commands::SendZOLC},
    {"rawzolc", Commands::SendRawZOLC},
    {"setfineadjustments", Commands::SetFineAdjustments},
    {"setipv4", Commands::SetIPv4},
    {"setport", Commands::SetPort},
    {"setprejob", Commands::SetPreJob},
    {"setpostjob", Commands::SetPostJob},
    {"setprelabel", Commands::SetPreLabel},
    {"setpostlabel", Commands::SetPostLabel},
};

}  // namespace Kelpwood::ZAVTool
