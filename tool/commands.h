// The handlers of the utility's command table. Each takes the printer and the words
// after the command name, and reports failure only by throwing; main turns the exception
// into a message and an exit status.
//
//   feedlabel [cut|withribbon|strip|transmissive|reflective ...]   {T;abcde|}
//   getstatus                        {WS|}, then the 13-byte answer within 5000 ms
//   testlabel ...                    always "Test labels not implemented yet"
//   zolc TEXT                        TEXT with its backslash escapes decoded, unframed
//   rawzolc [TEXT]                   TEXT as it is, or standard input, unframed
//   setfineadjustments FEED CUTSTRIP BACKFEED   (millimetres, one decimal)  {AX;+bbb,+ddd,+ff|}
//   setipv4 ADDRESS/PREFIX GATEWAY [PORT]       {IP;2,...|} {IP;3,...|} {IP;4,...|} [{IS;a,bbbbb|}]
//   setport PORT                                 {IS;a,bbbbb|}  (0 disables the port)
//   setprejob|setpostjob|setprelabel|setpostlabel string|file VALUE   (PPD insertion)
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tool/printer.h"

namespace Kelpwood::ZAVTool {

using CommandHandler = std::function<void(Printer&, const std::vector<std::string>&)>;

namespace Commands {

void FeedLabel(Printer& printer, const std::vector<std::string>& arguments);
void GetStatus(Printer& printer, const std::vector<std::string>& arguments);
void TestLabel(Printer& printer, const std::vector<std::string>& arguments);
void SendZOLC(Printer& printer, const std::vector<std::string>& arguments);
void SendRawZOLC(Printer& printer, const std::vector<std::string>& arguments);

void SetFineAdjustments(Printer& printer, const std::vector<std::string>& arguments);
void SetIPv4(Printer& printer, const std::vector<std::string>& arguments);
void SetPort(Printer& printer, const std::vector<std::string>& arguments);

void SetPreJob(Printer& printer, const std::vector<std::string>& arguments);
void SetPostJob(Printer& printer, const std::vector<std::string>& arguments);
void SetPreLabel(Printer& printer, const std::vector<std::string>& arguments);
void SetPostLabel(Printer& printer, const std::vector<std::string>& arguments);

// The word count of a handler's arguments, as the argument-count message takes it.
int32_t CountOf(const std::vector<std::string>& arguments);

}  // namespace Commands
}  // namespace Kelpwood::ZAVTool
