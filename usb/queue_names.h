// Model texts as lookup keys and as printer-info, and the names of new queues.
//
// Character tests are those of the "C" locale on unsigned bytes, whatever the locale.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

namespace Kelpwood {

// Priority (a syslog level) and message of one report of the queue manager.
using QueueLog = std::function<void(int priority, const std::string& message)>;

// Drops white space, unprintable bytes (0x80 and up too), '(' and ')'; lower-cases the
// rest. "KORVANE Model X-1 (300dpi)" gives "korvanemodelx-1300dpi".
std::string NormaliseModelName(const std::string& text);

// A device text as CUPS is given it in a text attribute (printer-info): control characters
// (common/utf8.h: C0, DEL, C1) become a blank, bytes that are not part of well-formed
// UTF-8 are dropped, everything else stays. "A\nB\xffC" gives "A BC".
std::string PrintableText(const std::string& text);

// The longest base a new queue name has, so that base + "_99" stays within the 127 bytes
// CUPS allows in a queue name.
constexpr size_t MaxQueueNameBase = 124;

// A model text made into a CUPS queue name: every unprintable or white-space byte and
// every '#', '/', '\\', '?', '\'', '"' and '_' becomes '_' (CUPS refuses the others in a
// name); cut to MaxQueueNameBase bytes. "KORVANE Model X-1/300" gives
// "KORVANE_Model_X-1_300".
std::string SanitiseQueueName(const std::string& text);

// CUPS queue names compare without regard to (ASCII) case.
struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using TakenNames = std::set<std::string, CaseInsensitiveLess>;

// The first free name of base, base_2 ... base_99 (base = SanitiseQueueName(model)), or
// nothing when all 99 are taken.
std::optional<std::string> ChooseQueueName(const std::string& model, const TakenNames& taken);

}  // namespace Kelpwood
