#include "tool/insertion_editor.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

#include "common/escape.h"
#include "tool/exceptions.h"
#include "tool/printer.h"

#ifndef ZAV_PPD_FOLDER
#define ZAV_PPD_FOLDER "/etc/cups/ppd"
#endif

namespace Kelpwood::ZAVTool {

namespace Commands {

std::string MakeInsertionTooLongMessage(int32_t length, int32_t maximum)
{
    return "Insertion is too long (length is " + std::to_string(length) + ", maximum length is " +
           std::to_string(maximum) + ").";
}

}  // namespace Commands

namespace {

bool IsRegexSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Where the value of a statement line starts: after its first ":" and any blanks and tabs;
// npos for a line that is no statement ("*" first, not a "*%" comment) or has no ":".
std::size_t ValueStart(std::string_view line)
{
    if (line.empty() || line[0] != '*' || StartsWith(line, "*%"))
        return std::string_view::npos;
    std::size_t position = line.find(':');
    if (position == std::string_view::npos)
        return position;
    ++position;
    while (position < line.size() && (line[position] == ' ' || line[position] == '\t'))
        ++position;
    return position;
}

// A statement whose quoted value opens on this line and closes on a later one.
bool OpensMultiLineValue(std::string_view line)
{
    const std::size_t start = ValueStart(line);
    return start < line.size() && line[start] == '"' && line.find('"', start + 1) == std::string_view::npos;
}

// What errno says, as one phrase for a message ("No space left on device").
std::string ErrorText(int error) { return std::strerror(error); }

// Reads a whole file from a descriptor; false (errno set) on a read error.
bool ReadAll(int fd, std::string& contents)
{
    char block[65536];
    for (;;) {
        const ssize_t count = ::read(fd, block, sizeof block);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (count == 0)
            return true;
        contents.append(block, static_cast<std::size_t>(count));
    }
}

// False (errno set) when a write fails; a short write is continued.
bool WriteFully(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(count);
    }
    return true;
}

// An exclusive lock on "<ppd>.lock" beside the PPD, held from before the read until after
// the rename: a second editor waits here, then reads the file the first one wrote. The
// lock is on a file of its own because the rename replaces the PPD's inode, and a lock on
// the old inode would no longer exclude anyone. The lock file is never removed (removing
// it would let two editors lock two different files); it is opened read-only, so anyone
// who may read the PPD may take it, and created with the PPD's read and write bits.
class EditLock {
public:
    EditLock(const std::string& ppdPath, mode_t ppdMode) : path_(ppdPath + ".lock")
    {
        // Never through a symbolic link, and never blocking on a FIFO put in its place.
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, ppdMode & 0666);
        if (fd_ < 0)
            Fail(errno == ELOOP ? "it is a symbolic link" : ErrorText(errno));
        struct stat status {};
        if (::fstat(fd_, &status) != 0)
            Fail(ErrorText(errno));
        if (!S_ISREG(status.st_mode))
            Fail("it is not a regular file");
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR)
                Fail(ErrorText(errno));
        }
    }
    ~EditLock()
    {
        if (fd_ >= 0)
            ::close(fd_);  // releases the lock
    }
    EditLock(const EditLock&) = delete;
    EditLock& operator=(const EditLock&) = delete;

private:
    [[noreturn]] void Fail(const std::string& reason)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        throw IOException("Unable to lock " + path_ + " (" + reason + "); the PPD was left unchanged");
    }

    std::string path_;
    int fd_ = -1;
};

// The temporary file of an atomic replacement; removed unless Commit succeeded. After a
// failure, Error() is the errno of the step that failed.
class ReplacementFile {
public:
    ReplacementFile(const std::string& folder, const std::string& queue) : path_(folder + "/." + queue + ".ppd.XXXXXX")
    {
        fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
        error_ = fd_ < 0 ? errno : 0;
    }
    ~ReplacementFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!committed_ && created())
            ::unlink(path_.c_str());
    }
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    bool created() const { return fd_ >= 0 || closed_; }
    int Error() const { return error_; }

    // The original's owner, group and permission bits.
    bool TakeOwnership(const struct stat& original)
    {
        return Check(::fchown(fd_, original.st_uid, original.st_gid) == 0 &&
                     ::fchmod(fd_, original.st_mode & 07777) == 0);
    }

    // Writes, syncs, closes (checking the close), then renames over target.
    bool Commit(const std::string& contents, const std::string& target)
    {
        if (!Check(WriteFully(fd_, contents) && ::fsync(fd_) == 0))
            return false;
        const int fd = fd_;
        fd_ = -1;
        closed_ = true;
        if (!Check(::close(fd) == 0) || !Check(::rename(path_.c_str(), target.c_str()) == 0))
            return false;
        committed_ = true;
        return true;
    }

private:
    bool Check(bool ok)
    {
        if (!ok)
            error_ = errno;
        return ok;
    }

    std::string path_;
    int fd_ = -1;
    int error_ = 0;
    bool closed_ = false;
    bool committed_ = false;
};

// The rename is on disk once the folder is synced; a failure here changes nothing more.
void SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Refuses a PPD that is a symbolic link: the edit would replace the link with a file, or,
// written through it, change a file elsewhere.
[[noreturn]] void RefuseLink(const std::string& path)
{
    throw IOException("Refusing to edit " + path + ": it is a symbolic link");
}

}  // namespace

std::string MakeStoredInsertionValue(const std::string& value)
{
    const std::string bytes = Unescape(value);
    // Escape writes a quote as backslash-quote, which CUPS's reader takes for the end of
    // the value; the hexadecimal escape decodes to the same byte in the filter.
    std::string stored;
    std::size_t start = 0;
    for (;;) {
        const std::size_t quote = bytes.find('"', start);
        stored += Escape(bytes.substr(start, quote - start));
        if (quote == std::string::npos)
            return stored;
        stored += "\\x22";
        start = quote + 1;
    }
}

std::string MakeInsertionLine(const std::string& insertionName, const std::string& typeKeyword,
                              const std::string& storedValue)
{
    return "*ZAV" + insertionName + "Insertion " + typeKeyword + ": \"" + storedValue + "\"";
}

bool IsInsertionLine(std::string_view line, const std::string& insertionName)
{
    if (line.size() > kMaximumPPDLineLength)
        return false;
    const std::string keyword = "*ZAV" + insertionName + "Insertion";
    if (!StartsWith(line, keyword))
        return false;
    std::size_t position = keyword.size();
    const std::size_t spaceStart = position;
    while (position < line.size() && IsRegexSpace(line[position]))
        ++position;
    if (position == spaceStart)
        return false;
    std::string_view rest = line.substr(position);
    if (StartsWith(rest, "String:"))
        rest.remove_prefix(7);
    else if (StartsWith(rest, "File:"))
        rest.remove_prefix(5);
    else
        return false;
    return !rest.empty() && rest.find_first_of("\r\n") == std::string_view::npos;
}

std::size_t ReplaceInsertionLines(std::istream& input, std::ostream& output, const std::string& insertionName,
                                  const std::string& newLine)
{
    enum class State { Statements, OtherValue, ReplacedValue };
    State state = State::Statements;
    std::size_t replaced = 0;
    std::string line;
    while (std::getline(input, line)) {
        switch (state) {
        case State::OtherValue:
            output << line << '\n';
            if (line.find('"') != std::string::npos)
                state = State::Statements;
            break;
        case State::ReplacedValue:
            // The old value's continuation goes with it.
            if (line.find('"') != std::string::npos)
                state = State::Statements;
            break;
        case State::Statements:
            if (IsInsertionLine(line, insertionName)) {
                output << newLine << '\n';
                ++replaced;
                if (OpensMultiLineValue(line))
                    state = State::ReplacedValue;
            } else {
                output << line << '\n';
                if (OpensMultiLineValue(line))
                    state = State::OtherValue;
            }
            break;
        }
    }
    if (state == State::ReplacedValue)
        throw Commands::InsertionNotSetException("existing insertion has no closing quote");
    return replaced;
}

bool IsValidQueueName(const std::string& name)
{
    if (name.empty() || name.size() > 127 || name[0] == '.')
        return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '/' || c == '#')
            return false;
    }
    return true;
}

std::string SetPPDInsertion(const std::string& folder, const std::string& queue, const std::string& insertionName,
                            const std::string& typeWord, const std::string& value)
{
    std::string typeKeyword;
    if (typeWord == "string")
        typeKeyword = "String";
    else if (typeWord == "file")
        typeKeyword = "File";
    else
        throw InvalidArgumentException("Type must be \"file\" or \"string\"");

    const std::string stored = MakeStoredInsertionValue(value);
    const std::string newLine = MakeInsertionLine(insertionName, typeKeyword, stored);
    if (newLine.size() > kMaximumPPDLineLength)
        throw Commands::InsertionTooLongException(static_cast<int32_t>(newLine.size()),
                                                  static_cast<int32_t>(kMaximumPPDLineLength + 1));
    if (!IsValidQueueName(queue))
        throw InvalidArgumentException("printer", Escape(queue));

    const std::string path = folder + "/" + queue + ".ppd";
    // Looked at first so that no lock file is made for a queue without a PPD.
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        throw IOException("Unable to read from " + path);
    if (S_ISLNK(status.st_mode))
        RefuseLink(path);
    if (!S_ISREG(status.st_mode))
        throw IOException("Unable to read from " + path);
    const EditLock lock(path, status.st_mode);

    std::string original;
    {
        // Not through a symbolic link, and never blocking on a FIFO put in its place.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ELOOP)
            RefuseLink(path);
        if (fd < 0)
            throw IOException("Unable to read from " + path);
        const bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ReadAll(fd, original);
        ::close(fd);
        if (!ok)
            throw IOException("Unable to read from " + path);
    }

    std::istringstream input(original);
    std::ostringstream edited;
    if (ReplaceInsertionLines(input, edited, insertionName, newLine) == 0)
        throw Commands::InsertionNotSetException("could not find existing insertion");

    // Every failure from here on leaves the original in place: only the rename replaces it.
    const std::string unchanged = "); the PPD was left unchanged";
    ReplacementFile replacement(folder, queue);
    if (!replacement.created() || !replacement.TakeOwnership(status))
        throw IOException("Unable to open " + path + " for writing (" + ErrorText(replacement.Error()) + unchanged);
    if (!replacement.Commit(edited.str(), path))
        throw IOException("Unable to write to " + path + " (" + ErrorText(replacement.Error()) + unchanged);
    SyncFolder(folder);
    return stored;
}

void Printer::SetInsertion(const std::string& insertionName, const std::string& typeWord, const std::string& value)
{
    if (!IsFromCUPS())
        throw InvalidArgumentException("Printer is not a CUPS printer");
    const std::string stored = SetPPDInsertion(ZAV_PPD_FOLDER, GetName(), insertionName, typeWord, value);
    std::cout << stored << '\n';
}

}  // namespace Kelpwood::ZAVTool
