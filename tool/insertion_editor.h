// Rewrites an insertion line of a CUPS queue's PPD file: the text or file that the raster
// filter sends before or after each job or label. Only a line the file already has is
// changed; none is ever added.
//
// An insertion line, at most 254 characters (the PPD line limit, line end not counted):
//   *ZAV<Name>Insertion <Type>: "<stored value>"
//     Name   PreJob | PostJob | PreLabel | PostLabel
//     Type   String (a text) | File (a path)
//     value  the given value unescaped and escaped again (common/escape.h), with a double
//            quote written \x22: no raw quote, backslash, CR, LF or byte 80..FF remains,
//            so both CUPS's PPD reader and the filter's read exactly this value back.
//
// A line is replaced when it is at most 254 characters and reads "*ZAV<Name>Insertion",
// white space, "String" or "File", ":" and at least one more character, none of them a
// CR (so CR LF files have no such line). A value that opens a quote and continues on
// later lines is replaced whole, up to the line that closes it; lines inside another
// statement's multi-line value are never taken for statements.
//
// The file is replaced atomically, under an exclusive lock on "<ppd>.lock" in the same
// folder held from before the read until after the rename, so two editors at once both
// land their change: a temporary file ".<queue>.ppd.XXXXXX" in the same folder, given the
// original's owner, group and mode, written, synced, closed, renamed over the original.
// On any failure the original stays as it was, and the message says so.
//
// Around that:
//   - The lock file belongs to the PPD's owner and group and has mode 0600, so only those
//     who can finish an edit (the owner, and root: only they can give the new copy the
//     PPD's owner) can hold it, and no member of the PPD's group can keep root waiting. A
//     new one is made under a temporary name and linked into place only once it has
//     them; run as root, an existing one is given them.
//   - When the lock is taken, one line on standard error says the editor waits for another
//     edit of that PPD; after the wait limit (a minute) it gives up.
//   - Holding the lock, it removes the temporary files ".<queue>.ppd.XXXXXX" of that queue
//     left by an editor that died: no live editor owns one then.
//   - CUPS writes PPDs without this lock. Just before the rename, the path must still hold
//     the file that was read (device, inode, size, modification and change time, mode,
//     owner, group); otherwise the edit is abandoned rather than undo the other program's
//     change (a chmod or chown too) or put this queue's old PPD on a queue made anew.
//   - The new copy gets the original's owner, group and mode; ACLs and extended
//     attributes are not carried over.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iostream>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "common/exception.h"

namespace Kelpwood::ZAVTool {

namespace Commands {

// "Insertion could not be set: <reason>"
class InsertionNotSetException : public Exception {
public:
    explicit InsertionNotSetException(const std::string& reason)
        : Exception("Insertion could not be set: " + reason)
    {
    }
};

// "Insertion is too long (length is <length>, maximum length is <maximum>)."
std::string MakeInsertionTooLongMessage(int32_t length, int32_t maximum);

class InsertionTooLongException : public Exception {
public:
    InsertionTooLongException(int32_t length, int32_t maximum)
        : Exception(MakeInsertionTooLongMessage(length, maximum))
    {
    }
};

}  // namespace Commands

// Longest PPD line, line end not counted.
inline constexpr std::size_t kMaximumPPDLineLength = 254;

// Escape(Unescape(value)) with every double quote as \x22. Throws UnknownEscapeException
// for an escape outside the escape table.
std::string MakeStoredInsertionValue(const std::string& value);

// "*ZAV<name>Insertion <typeKeyword>: \"<storedValue>\""
std::string MakeInsertionLine(const std::string& insertionName, const std::string& typeKeyword,
                              const std::string& storedValue);

// True when line (without its LF) is an insertion line of that name, as described above.
bool IsInsertionLine(std::string_view line, const std::string& insertionName);

// Copies the text line by line (a line ends at LF, which is removed; a CR before it stays;
// a last line without LF counts), replacing every insertion line of that name, with the
// rest of its value when that runs over later lines, by newLine. Every output line ends
// with one LF. Returns the number of lines replaced. Throws
// Commands::InsertionNotSetException "... existing insertion has no closing quote" when a
// matching value's quote never closes (what was written to output must be discarded).
std::size_t ReplaceInsertionLines(std::istream& input, std::ostream& output, const std::string& insertionName,
                                  const std::string& newLine);

// CUPS's rules for queue names: 1 to 127 bytes, none of them a control character, space,
// DEL, "/" or "#", and no leading "." (so never "." or ".."); safe as a file name.
bool IsValidQueueName(const std::string& name);

// How an edit waits and reports, and a point where tests act as another program would.
struct PPDEditSettings {
    // Longest wait for another edit of the same PPD.
    std::chrono::milliseconds lockWait = std::chrono::seconds(60);
    // Where the line "Waiting for another edit of <path> to finish" goes.
    std::ostream* notices = &std::cerr;
    // Runs after the new copy is written and synced, just before the check that the path
    // still holds the file that was read (tests change the PPD here).
    std::function<void()> beforeRename;
};

// Sets the insertion of queue's PPD file, folder + "/" + queue + ".ppd", and returns the
// stored value. Checks, in order, each throwing before the file is touched:
//   typeWord "string" or "file"   InvalidArgumentException "Type must be \"file\" or \"string\""
//   the value's escapes           UnknownEscapeException
//   the line's length             Commands::InsertionTooLongException (length, 255)
//   the queue name                InvalidArgumentException for argument "printer"
//   not a symbolic link           IOException "Refusing to edit <path>: it is a symbolic link"
//   a regular file                IOException "Unable to read from <path>"
//   the lock file                 IOException "Unable to lock <path>.lock (<reason>); the PPD
//                                 was left unchanged"; "Unable to lock <path>.lock (Permission
//                                 denied): only the PPD's owner <user> or root (or: only
//                                 root) can edit <path>; ..." for anyone else; "Unable to make
//                                 the lock file <path>.lock: the folder <folder> refused a new
//                                 file (<reason>); ..."; or "Unable to give the lock file
//                                 <path>.lock the PPD's owner <user>:<group> (<reason>); ..."
//   the lock (waits up to         IOException "Timed out after <n> seconds waiting for
//   settings.lockWait)            another edit of <path> to finish; the PPD was left unchanged"
//   an existing insertion line    Commands::InsertionNotSetException
//                                 "could not find existing insertion" (or no closing quote)
// then IOException "Unable to write a new copy of <path>: the folder <folder> refused a
// new file (<reason>); the PPD was left unchanged", "Unable to give the new copy of <path>
// its owner <user>:<group> (<reason>); ..." (or "its mode (<reason>); ..."), "Unable to
// write to <path> (<reason>); ..." (write, sync, close or rename), or "<path> was changed
// by another program during the edit; the PPD was left unchanged".
std::string SetPPDInsertion(const std::string& folder, const std::string& queue, const std::string& insertionName,
                            const std::string& typeWord, const std::string& value,
                            const PPDEditSettings& settings = {});

}  // namespace Kelpwood::ZAVTool
