#include "tool/insertion_editor.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "common/escape.h"
#include "common/file_descriptor.h"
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

// A user's or group's name as the system knows it (getpwuid_r, getgrgid_r), else its
// number.
template <typename Entry, typename Id>
std::string NameOf(Id id, int (*lookup)(Id, Entry*, char*, std::size_t, Entry**), char* Entry::*name)
{
    std::vector<char> buffer(16384);
    Entry entry {};
    Entry* found = nullptr;
    if (lookup(id, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->*name;
    return std::to_string(id);
}

// "lp": a file's owner, as a message names it.
std::string UserText(const struct stat& status) { return NameOf(status.st_uid, ::getpwuid_r, &passwd::pw_name); }

// "lp:lp": a file's owner and group.
std::string OwnerText(const struct stat& status)
{
    return UserText(status) + ":" + NameOf(status.st_gid, ::getgrgid_r, &group::gr_name);
}

const std::string kUnchanged = "; the PPD was left unchanged";

// "Unable to make the lock file <path>: the folder <folder> refused a new file (Permission
// denied); the PPD was left unchanged": what to do names the folder, not a file that is
// not there.
std::string FolderRefusal(const std::string& making, const std::string& folder, int error)
{
    return "Unable to " + making + ": the folder " + folder + " refused a new file (" + ErrorText(error) + ")" +
           kUnchanged;
}

// The temporary file of an atomic replacement, ".<queue>.ppd.XXXXXX"; removed unless
// renamed. After a failure, Error() is the errno of the step that failed.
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
        if (!renamed_ && created())
            ::unlink(path_.c_str());
    }
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    bool created() const { return fd_ >= 0 || closed_; }
    const std::string& Path() const { return path_; }
    int Error() const { return error_; }

    // The original's owner and group; then its permission bits (only after the owner, as
    // a change of owner may clear some of them).
    bool GiveOwner(const struct stat& original) { return Check(::fchown(fd_, original.st_uid, original.st_gid) == 0); }
    bool GiveMode(mode_t mode) { return Check(::fchmod(fd_, mode) == 0); }

    // Writes, syncs and closes, checking the close.
    bool Write(const std::string& contents)
    {
        if (!Check(WriteFully(fd_, contents) && ::fsync(fd_) == 0))
            return false;
        const int fd = fd_;
        fd_ = -1;
        closed_ = true;
        return Check(::close(fd) == 0);
    }

    bool RenameOver(const std::string& target)
    {
        if (!Check(::rename(path_.c_str(), target.c_str()) == 0))
            return false;
        renamed_ = true;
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
    bool renamed_ = false;
};

// An exclusive lock on "<ppd>.lock" beside the PPD, held from before the read until after
// the rename: a second editor waits here, then reads the file the first one wrote. The
// lock is on a file of its own because the rename replaces the PPD's inode, and a lock on
// the old inode would no longer exclude anyone. The lock file is never removed (removing
// it would let two editors lock two different files). It is opened read-only and belongs
// to the PPD's owner and group with mode 0600: only those who can finish an edit (the
// owner, and root) may take it. The scheduler's PPDs are root:lp 0640, and a lock that
// every filter and backend in group lp could hold would let any of them block root's
// edits, while none of them could give a new copy the PPD's owner anyway.
class EditLock {
public:
    EditLock(const std::string& folder, const std::string& queue, const std::string& ppdPath,
             const struct stat& ppd, const PPDEditSettings& settings)
        : path_(ppdPath + ".lock")
    {
        Open(folder, queue, ppdPath, ppd);
        Take(ppdPath, settings);
    }
    EditLock(const EditLock&) = delete;
    EditLock& operator=(const EditLock&) = delete;

private:
    static constexpr mode_t kLockMode = 0600;

    void Open(const std::string& folder, const std::string& queue, const std::string& ppdPath,
              const struct stat& ppd)
    {
        // Another editor may make the file between a failed open and a create; then the
        // link below finds it there, and the next open takes it. A bound keeps a folder
        // where files keep vanishing from holding the editor for ever.
        for (int attempt = 0;; ++attempt) {
            // Never through a symbolic link, and never blocking on a FIFO put in its place.
            fd_.Reset(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (fd_.Get() >= 0)
                break;
            const int error = errno;
            if (error == EACCES && ::geteuid() != 0 && ::geteuid() != ppd.st_uid)
                throw IOException("Unable to lock " + path_ + " (" + ErrorText(error) + "): only " +
                                  (ppd.st_uid == 0 ? "root" : "the PPD's owner " + UserText(ppd) + " or root") +
                                  " can edit " + ppdPath + kUnchanged);
            if (error != ENOENT || attempt == 100)
                Fail(error == ELOOP ? "it is a symbolic link" : ErrorText(error));
            Create(folder, queue, ppd);
        }
        struct stat status {};
        if (::fstat(fd_.Get(), &status) != 0)
            Fail(ErrorText(errno));
        if (!S_ISREG(status.st_mode))
            Fail(S_ISDIR(status.st_mode) ? ErrorText(EISDIR) : "it is not a regular file");
        // A lock file of an older editor may be root's, or open to a group: as root, give
        // it what a new one gets. Never a file with other names, which could be anything.
        // Failing this is no reason to fail the edit: this editor holds the lock anyway.
        if (status.st_nlink == 1) {
            if (status.st_uid != ppd.st_uid || status.st_gid != ppd.st_gid)
                static_cast<void>(::fchown(fd_.Get(), ppd.st_uid, ppd.st_gid) == 0);
            if ((status.st_mode & 07777) != kLockMode)
                static_cast<void>(::fchmod(fd_.Get(), kLockMode) == 0);
        }
    }

    // Makes the lock file under a temporary name, gives it its owner, group and mode, and
    // only then links it into place, so no editor ever opens one without them.
    void Create(const std::string& folder, const std::string& queue, const struct stat& ppd)
    {
        ReplacementFile made(folder, queue);
        if (!made.created())
            throw IOException(FolderRefusal("make the lock file " + path_, folder, made.Error()));
        if (!made.GiveOwner(ppd))
            throw IOException("Unable to give the lock file " + path_ + " the PPD's owner " + OwnerText(ppd) + " (" +
                              ErrorText(made.Error()) + ")" + kUnchanged);
        if (!made.GiveMode(kLockMode))
            Fail(ErrorText(made.Error()));
        // EEXIST: another editor's came first. ENOENT: the editor holding that one removed
        // this file as a leftover. Either way the caller opens what is there now.
        if (::link(made.Path().c_str(), path_.c_str()) != 0 && errno != EEXIST && errno != ENOENT)
            Fail(ErrorText(errno));
    }

    // Takes the lock at once, or says on the notice stream that it waits, and waits up to
    // settings.lockWait, looking again after short, growing pauses.
    void Take(const std::string& ppdPath, const PPDEditSettings& settings)
    {
        if (TryLock())
            return;
        // One insertion, so that editors waiting together write whole lines.
        if (settings.notices)
            *settings.notices << ("Waiting for another edit of " + ppdPath + " to finish\n") << std::flush;
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + settings.lockWait;
        std::chrono::milliseconds pause(5);
        while (!TryLock()) {
            const Clock::time_point now = Clock::now();
            if (now >= deadline) {
                std::ostringstream seconds;
                seconds << std::chrono::duration<double>(settings.lockWait).count();
                throw IOException("Timed out after " + seconds.str() + " seconds waiting for another edit of " +
                                  ppdPath + " to finish" + kUnchanged);
            }
            std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
            pause = std::min(pause * 2, std::chrono::milliseconds(100));
        }
    }

    bool TryLock()
    {
        for (;;) {
            if (::flock(fd_.Get(), LOCK_EX | LOCK_NB) == 0)
                return true;
            if (errno == EWOULDBLOCK)
                return false;
            if (errno != EINTR)
                Fail(ErrorText(errno));
        }
    }

    [[noreturn]] void Fail(const std::string& reason)
    {
        throw IOException("Unable to lock " + path_ + " (" + reason + ")" + kUnchanged);
    }

    std::string path_;
    FileDescriptor fd_;  // closing it releases the lock
};

// True for ".<queue>.ppd.XXXXXX": the temporary name of that queue's editor, with six
// characters of mkstemp's alphabet. The exact length keeps queue "a" from taking
// ".a.ppd.x.ppd.XXXXXX" of queue "a.ppd.x", and the reverse.
bool IsTemporaryNameOf(std::string_view name, const std::string& queue)
{
    const std::string prefix = "." + queue + ".ppd.";
    if (name.size() != prefix.size() + 6 || !StartsWith(name, prefix))
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// Removes the temporary files an editor of this queue left when it died before its
// rename. Called under the lock, when no live editor has one of its own; only regular
// files, never what a link points to. A file that cannot be removed is left.
void RemoveLeftovers(const std::string& folder, const std::string& queue)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsTemporaryNameOf(entry->d_name, queue))
            continue;
        struct stat status {};
        if (::fstatat(dirFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode))
            ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

// The same file, unchanged since it was read: what a writer that does not take the lock
// (the CUPS scheduler, an administrator's chmod or chown) changes or replaces differs in
// one of these. Every change of contents, mode, owner or group sets the change time, even
// when the modification time is put back.
bool SameFileUnchanged(const struct stat& a, const struct stat& b)
{
    const auto same = [](const timespec& x, const timespec& y) { return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec; };
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && same(a.st_mtim, b.st_mtim) &&
           same(a.st_ctim, b.st_ctim) && a.st_mode == b.st_mode && a.st_uid == b.st_uid && a.st_gid == b.st_gid;
}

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
                            const std::string& typeWord, const std::string& value,
                            const PPDEditSettings& settings)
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
    const EditLock lock(folder, queue, path, status, settings);
    RemoveLeftovers(folder, queue);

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
    ReplacementFile replacement(folder, queue);
    const auto reason = [&] { return " (" + ErrorText(replacement.Error()) + ")" + kUnchanged; };
    if (!replacement.created())
        throw IOException(FolderRefusal("write a new copy of " + path, folder, replacement.Error()));
    if (!replacement.GiveOwner(status))
        throw IOException("Unable to give the new copy of " + path + " its owner " + OwnerText(status) + reason());
    if (!replacement.GiveMode(status.st_mode & 07777))
        throw IOException("Unable to give the new copy of " + path + " its mode" + reason());
    if (!replacement.Write(edited.str()))
        throw IOException("Unable to write to " + path + reason());
    if (settings.beforeRename)
        settings.beforeRename();
    // The scheduler writes PPDs without the lock: renaming over its change would undo it,
    // or put this queue's old PPD on a queue made anew under the same name.
    struct stat now {};
    const bool present = ::lstat(path.c_str(), &now) == 0;
    if (!present && errno != ENOENT)
        throw IOException("Unable to read from " + path + " (" + ErrorText(errno) + ")" + kUnchanged);
    if (!present || !SameFileUnchanged(now, status))
        throw IOException(path + " was changed by another program during the edit" + kUnchanged);
    if (!replacement.RenameOver(path))
        throw IOException("Unable to write to " + path + reason());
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
