// The PPD insertion editor on a private PPD folder. Every edited file is read back by
// CUPS's PPD reader and by the filter's own parser: the new value arrives in both, and
// every other statement is what it was.
#include "tool/insertion_editor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/escape.h"
#include "filter/job_settings.h"
#include "ppd_oracles.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Kelpwood::ZAVTool::SetPPDInsertion;
using ZavTest::CupsAttributes;
using ZavTest::CupsValue;
using ZavTest::DriverStatements;
using ZavTest::Without;

// A queue PPD with all four insertions, one of them running over two lines, and another
// statement whose value holds a line that looks like an insertion.
const std::string kPPD =
    "*PPD-Adobe: \"4.3\"\n"
    "*FormatVersion: \"4.3\"\n"
    "*FileVersion: \"2.09\"\n"
    "*LanguageVersion: English\n"
    "*LanguageEncoding: ISOLatin1\n"
    "*PCFileName: \"ZAVZOLC.PPD\"\n"
    "*Manufacturer: \"ZAV\"\n"
    "*Product: \"(ZAV Label Printer ZOLC)\"\n"
    "*ModelName: \"ZAV Label Printer ZOLC\"\n"
    "*ShortNickName: \"ZAV Label Printer ZOLC\"\n"
    "*NickName: \"ZAV Label Printer ZOLC, zav 2.09\"\n"
    "*PSVersion: \"(3010.000) 0\"\n"
    "*LanguageLevel: \"3\"\n"
    "*ColorDevice: False\n"
    "*DefaultColorSpace: Gray\n"
    "*FileSystem: False\n"
    "*Throughput: \"1\"\n"
    "*TTRasterizer: Type42\n"
    "*cupsFilter: \"application/vnd.cups-raster 0 rastertozav\"\n"
    "*% The driver's own keywords.\n"
    "*ZAVBarcodePrinterLanguage: ZOLC\n"
    "*ZAVPreJobInsertion String: \"{WS|}\\n\"\n"
    "*ZAVStatusText 9: \"Two lines,\n"
    "*ZAVPostJobInsertion String: inside another value\"\n"
    "*ZAVPostJobInsertion String: \"job done\"\n"
    "*ZAVPreLabelInsertion File: \"/var/lib/labels/pre.txt\"\n"
    "*ZAVPostLabelInsertion String: \"line one\n"
    "line two\"\n"
    "*ZAVStatusText 0: \"Ready\"\n"
    "*OpenUI *PageSize/Media Size: PickOne\n"
    "*OrderDependency: 10 AnySetup *PageSize\n"
    "*DefaultPageSize: w288h432\n"
    "*PageSize w288h432/4 x 6 in: \"<</PageSize[288 432]/ImagingBBox null>>setpagedevice\"\n"
    "*CloseUI: *PageSize\n"
    "*OpenUI *PageRegion/Media Size: PickOne\n"
    "*OrderDependency: 10 AnySetup *PageRegion\n"
    "*DefaultPageRegion: w288h432\n"
    "*PageRegion w288h432/4 x 6 in: \"<</PageSize[288 432]/ImagingBBox null>>setpagedevice\"\n"
    "*CloseUI: *PageRegion\n"
    "*DefaultImageableArea: w288h432\n"
    "*ImageableArea w288h432/4 x 6 in: \"0 0 288 432\"\n"
    "*DefaultPaperDimension: w288h432\n"
    "*PaperDimension w288h432/4 x 6 in: \"288 432\"\n";

std::string FailureOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// What SetPPDInsertion says in a child process that first runs prepare (limits, another
// user), so that the child's state cannot leak into the test: "" when the edit succeeded,
// nullopt when prepare gave up (by ending the child).
std::optional<std::string> FailureInChild(const std::function<void()>& prepare, const std::string& folder)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child < 0)
        return "fork failed";
    if (child == 0) {
        ::close(pipeFds[0]);
        prepare();
        const std::string message =
            ">" + FailureOf([&] { Kelpwood::ZAVTool::SetPPDInsertion(folder, "labels", "PreJob", "string", "x"); });
        if (::write(pipeFds[1], message.data(), message.size()) < 0) {
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string message;
    char buffer[512];
    ssize_t count;
    while ((count = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        message.append(buffer, static_cast<std::size_t>(count));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (message.empty())
        return std::nullopt;
    return message.substr(1);
}

// CUPS's PPD checker (filters not installed here are not counted); nullopt when
// cupstestppd is not installed.
std::optional<ZavTest::ProcessResult> CupsCheck(const std::string& path)
{
    ZavTest::ProcessOptions options;
    options.args = {"cupstestppd", "-I", "filters", path};
    ZavTest::ProcessResult result = ZavTest::RunProcess("/usr/bin/env", options);
    if (result.status == 127)
        return std::nullopt;
    return result;
}

const std::vector<std::string> kInsertionNames = {"PreJob", "PostJob", "PreLabel", "PostLabel"};

class InsertionEditorTest : public ::testing::Test {
protected:
    std::string Folder() const { return folder.Path().string(); }
    std::string PathOf(const std::string& queue) const { return (folder / (queue + ".ppd")).string(); }
    std::string Write(const std::string& text, const std::string& queue = "labels") const
    {
        return folder.Write(queue + ".ppd", text).string();
    }
    std::string Read(const std::string& queue = "labels") const { return ZavTest::ReadFile(PathOf(queue)); }
    // No temporary file was left behind: beside the PPDs there are only their lock files.
    void ExpectNoLeftovers() const
    {
        for (const auto& entry : fs::directory_iterator(folder.Path())) {
            const std::string name = entry.path().filename().string();
            const std::size_t dotPPD = name.find(".ppd.");
            EXPECT_TRUE(dotPPD == std::string::npos || name.substr(dotPPD) == ".ppd.lock") << entry.path();
        }
    }

    ZavTest::TempDir folder;
};

struct EditCase {
    std::string insertion;   // PreJob ...
    std::string typeWord;    // string | file
    std::string value;       // as given on the command line
    std::string stored;      // between the quotes
    std::string raw;         // what the filter reads back (unescaped)
};

TEST_F(InsertionEditorTest, ValuesRoundTripThroughBothReaders)
{
    const std::vector<EditCase> cases = {
        {"PreJob", "string", "\\n", "\\n", "\n"},
        {"PreJob", "string", "\\x0A", "\\n", "\n"},
        {"PreJob", "string", "caf\xe9", "caf\\xe9", "caf\xe9"},
        {"PreJob", "string", "{D1030,1000,0960|}\\r\\n", "{D1030,1000,0960|}\\r\\n", "{D1030,1000,0960|}\r\n"},
        // A quote is stored as a hexadecimal escape: the value keeps exactly two quotes.
        {"PostJob", "string", "say \"hi\" to %u", "say \\x22hi\\x22 to %u", "say \"hi\" to %u"},
        {"PostJob", "string", "\\\"", "\\x22", "\""},
        {"PostJob", "string", "a\\\\b", "a\\\\b", "a\\b"},
        {"PostJob", "string", "<41> stays", "<41> stays", "<41> stays"},
        {"PreLabel", "string", "", "", ""},
        {"PostLabel", "file", "/var/lib/labels/post %i.txt", "/var/lib/labels/post %i.txt",
         "/var/lib/labels/post %i.txt"},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.insertion + " " + c.value);
        const std::string path = Write(kPPD);
        const auto cupsBefore = CupsAttributes(path);
        const auto driverBefore = DriverStatements(path);
        ASSERT_TRUE(cupsBefore && driverBefore);

        EXPECT_EQ(SetPPDInsertion(Folder(), "labels", c.insertion, c.typeWord, c.value), c.stored);
        const std::string keyword = "ZAV" + c.insertion + "Insertion";
        const std::string option = c.typeWord == "file" ? "File" : "String";
        const std::string line = "*" + keyword + " " + option + ": \"" + c.stored + "\"";
        EXPECT_NE(Read().find("\n" + line + "\n"), std::string::npos) << Read();

        // CUPS keeps the value as written, and nothing else changed for it.
        const auto cupsAfter = CupsAttributes(path);
        ASSERT_TRUE(cupsAfter);
        EXPECT_EQ(CupsValue(path, keyword, option), c.stored);
        EXPECT_EQ(Without(*cupsAfter, keyword), Without(*cupsBefore, keyword));

        // The filter reads the unescaped value; its other statements are the same.
        const auto driverAfter = DriverStatements(path);
        ASSERT_TRUE(driverAfter);
        EXPECT_EQ(Without(*driverAfter, keyword), Without(*driverBefore, keyword));
        const Kelpwood::JobSettings settings = Kelpwood::LoadJobSettings(Kelpwood::PPDFile(path));
        const std::string prefix = c.insertion.rfind("Pre", 0) == 0 ? "Pre" : "Post";
        const Kelpwood::Insertion& insertion = settings.GetInsertion(prefix, c.insertion.substr(prefix.size()));
        EXPECT_EQ(insertion.Type(), c.typeWord == "file" ? Kelpwood::InsertionType::File : Kelpwood::InsertionType::Text);
        EXPECT_EQ(insertion.Value(), c.raw);
        ExpectNoLeftovers();
    }
}

// The multi-line value is replaced whole; the other statement's value that holds an
// insertion-like line is left alone.
TEST_F(InsertionEditorTest, MultiLineValues)
{
    Write(kPPD);
    SetPPDInsertion(Folder(), "labels", "PostLabel", "string", "one line");
    std::string expected = kPPD;
    const std::string old = "*ZAVPostLabelInsertion String: \"line one\nline two\"\n";
    expected.replace(expected.find(old), old.size(), "*ZAVPostLabelInsertion String: \"one line\"\n");
    EXPECT_EQ(Read(), expected);

    SetPPDInsertion(Folder(), "labels", "PostJob", "string", "new");
    const std::string before = "*ZAVPostJobInsertion String: \"job done\"\n";
    expected.replace(expected.find(before), before.size(), "*ZAVPostJobInsertion String: \"new\"\n");
    EXPECT_EQ(Read(), expected);
    EXPECT_EQ(CupsValue(PathOf("labels"), "ZAVStatusText", "9"),
              "Two lines,\n*ZAVPostJobInsertion String: inside another value");
}

TEST_F(InsertionEditorTest, EveryMatchingLineIsReplacedAndALastLineGainsItsLineFeed)
{
    Write("*PPD-Adobe: \"4.3\"\n*ZAVPreJobInsertion String: \"a\"\n*X: y\n*ZAVPreJobInsertion\tFile: \"b\"");
    SetPPDInsertion(Folder(), "labels", "PreJob", "string", "c");
    EXPECT_EQ(Read(), "*PPD-Adobe: \"4.3\"\n*ZAVPreJobInsertion String: \"c\"\n*X: y\n*ZAVPreJobInsertion String: \"c\"\n");
}

// Files the editor must not change, and what it says.
TEST_F(InsertionEditorTest, RefusalsLeaveTheFileUntouched)
{
    const std::string notFound = "Insertion could not be set: could not find existing insertion";
    struct Refusal {
        std::string text;
        std::string insertion, typeWord, value;
        std::string message;
    };
    const std::string longLine = "*ZAVPreJobInsertion String: \"" + std::string(224, 'x') + "x\"\n";
    const std::vector<Refusal> refusals = {
        {"*ZAVPreJobInsertion Text: \"x\"\n", "PreJob", "string", "y", notFound},
        {"*ZAVPreJobInsertion String:\n", "PreJob", "string", "y", notFound},
        {"*ZAVPreJobInsertion String: \"x\"\r\n*X: y\r\n", "PreJob", "string", "y", notFound},
        {"*ZAVPreJobInsertionString: \"x\"\n", "PreJob", "string", "y", notFound},
        {"*ZAVPreJobInsertion String: \"x\"\n", "PostJob", "string", "y", notFound},
        {"*ZAVPreJobInsertion String/Start: \"x\"\n", "PreJob", "string", "y", notFound},
        // A line over the PPD's limit is never taken for an insertion line.
        {longLine, "PreJob", "string", "y", notFound},
        // Only inside another statement's value.
        {"*X Y: \"a\n*ZAVPreJobInsertion String: \"x\"\n", "PreJob", "string", "y", notFound},
        // A value whose quote never closes.
        {"*ZAVPreJobInsertion String: \"x\n*X: y\n", "PreJob", "string", "y",
         "Insertion could not be set: existing insertion has no closing quote"},
        {"*ZAVPreJobInsertion String: \"x\"\n", "PreJob", "String", "y", "Type must be \"file\" or \"string\""},
        {"*ZAVPreJobInsertion String: \"x\"\n", "PreJob", "text", "y", "Type must be \"file\" or \"string\""},
        {"*ZAVPreJobInsertion String: \"x\"\n", "PreJob", "string", "a\\qb", "\\q"},
        {"*ZAVPreJobInsertion String: \"x\"\n", "PreJob", "string", std::string(225, 'x'),
         "Insertion is too long (length is 255, maximum length is 255)."},
        {"*ZAVPreJobInsertion String: \"x\"\n", "PreJob", "string", std::string(200, '\xff'),
         "Insertion is too long (length is 830, maximum length is 255)."},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.text + " / " + r.typeWord + " " + r.value.substr(0, 20));
        Write(r.text);
        EXPECT_EQ(FailureOf([&] { SetPPDInsertion(Folder(), "labels", r.insertion, r.typeWord, r.value); }),
                  r.message);
        EXPECT_EQ(Read(), r.text);
        ExpectNoLeftovers();
    }
}

// The longest values of the table of insertion names and types fit in 254 characters.
TEST_F(InsertionEditorTest, LongestValues)
{
    const std::vector<std::tuple<std::string, std::string, std::size_t>> longest = {
        {"PreJob", "string", 224},  {"PreJob", "file", 226},  {"PostJob", "string", 223},
        {"PostJob", "file", 225},   {"PreLabel", "string", 222}, {"PreLabel", "file", 224},
        {"PostLabel", "string", 221}, {"PostLabel", "file", 223},
    };
    for (const auto& entry : longest) {
        const std::string& name = std::get<0>(entry);
        const std::string& type = std::get<1>(entry);
        const std::size_t length = std::get<2>(entry);
        SCOPED_TRACE(name + " " + type);
        const std::string keyword = "*ZAV" + name + "Insertion String: \"x\"\n";
        const std::string path = Write(keyword);
        EXPECT_EQ(SetPPDInsertion(Folder(), "labels", name, type, std::string(length, 'v')), std::string(length, 'v'));
        EXPECT_EQ(Read().size(), 255u);  // 254 characters and the line feed
        EXPECT_TRUE(DriverStatements(path));
        Write(keyword);
        EXPECT_EQ(FailureOf([&] { SetPPDInsertion(Folder(), "labels", name, type, std::string(length + 1, 'v')); }),
                  "Insertion is too long (length is 255, maximum length is 255).");
    }
}

// The replacement is a new file with the old one's owner, group and mode.
TEST_F(InsertionEditorTest, KeepsOwnerGroupAndMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file another owner";
    const passwd* lp = ::getpwnam("lp");
    const group* lpGroup = ::getgrnam("lp");
    if (!lp || !lpGroup)
        GTEST_SKIP() << "no user and group lp";
    const std::string path = Write(kPPD);
    ASSERT_EQ(::chown(path.c_str(), lp->pw_uid, lpGroup->gr_gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    SetPPDInsertion(Folder(), "labels", "PreJob", "string", "x");
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not rewritten in place
    EXPECT_EQ(after.st_uid, lp->pw_uid);
    EXPECT_EQ(after.st_gid, lpGroup->gr_gid);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    ExpectNoLeftovers();
}

// A write that fails half-way (here: the file size limit, as a full disk would) leaves the
// original as it was, and the message says so.
TEST_F(InsertionEditorTest, FailedWriteKeepsTheOriginal)
{
    const std::string path = Write(kPPD);
    const auto message = FailureInChild(
        [] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{1000, 1000};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        },
        Folder());
    EXPECT_EQ(message, "Unable to write to " + path + " (" + std::strerror(EFBIG) + "); the PPD was left unchanged");
    EXPECT_EQ(Read(), kPPD);
    ExpectNoLeftovers();
}

// Makes the child (see FailureInChild) the user nobody in nobody's group, which is the only
// one it keeps: root may write anywhere. Ends the child when that cannot be done, or when
// the folder is then out of its reach (a test folder inside a private home).
void BecomeNobody(const std::string& path)
{
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody)
            ::_exit(0);
        const gid_t gid = nobody->pw_gid;
        if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(nobody->pw_uid) != 0)
            ::_exit(0);
    }
    if (::access(path.c_str(), R_OK) != 0)
        ::_exit(0);
}

// The PPD's owner in a folder it may read but not write: neither the lock file (when it is
// not there yet) nor the new copy can be made, and the message names the folder.
TEST_F(InsertionEditorTest, FolderThatCannotBeWritten)
{
    const std::string path = Write(kPPD);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody)
            GTEST_SKIP() << "no user nobody";
        ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    const auto readOnly = [&] { BecomeNobody(path); };
    const std::string refused =
        ": the folder " + Folder() + " refused a new file (" + std::strerror(EACCES) + "); the PPD was left unchanged";
    struct Case {
        bool lockExists;
        std::string message;
    };
    const std::vector<Case> cases = {
        {false, "Unable to make the lock file " + path + ".lock" + refused},
        {true, "Unable to write a new copy of " + path + refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lockExists ? "with lock file" : "without lock file");
        if (c.lockExists) {
            SetPPDInsertion(Folder(), "labels", "PostJob", "string", "first");  // makes the lock file
            ASSERT_TRUE(fs::is_regular_file(path + ".lock"));
        }
        const std::string before = Read();
        ASSERT_EQ(::chmod(Folder().c_str(), 0555), 0);
        const auto message = FailureInChild(readOnly, Folder());
        ASSERT_EQ(::chmod(Folder().c_str(), 0700), 0);
        if (!message)
            GTEST_SKIP() << "the temporary folder cannot be entered by a user without write access";
        EXPECT_EQ(*message, c.message);
        EXPECT_EQ(Read(), before);
        ExpectNoLeftovers();
    }
}

// CUPS writes PPDs without the editor's lock. Whatever another program does to the PPD
// between the editor's read and its rename, the editor leaves the result alone and says
// so; a program that only reads the file changes nothing.
TEST_F(InsertionEditorTest, AnotherWriterDuringTheEdit)
{
    const std::string path = PathOf("labels");
    std::string sameSize = kPPD;
    sameSize.replace(sameSize.find("job done"), 8, "job gone");
    const std::string longer = kPPD + "*DefaultPrintSpeed: 4\n";
    struct stat read {};
    const auto setModified = [](const std::string& file, timespec when) {
        const timespec times[2] = {{0, UTIME_OMIT}, when};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    // In place, the same inode, as a writer that opens the file for writing.
    const auto overwrite = [&](const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::in) << text;
        ASSERT_EQ(fs::file_size(path), text.size());
    };
    // A new file under the same name with the size and modification time of the one the
    // editor read, as when the queue is deleted and made again with another PPD.
    const auto replace = [&](const std::string& text) {
        const std::string other = folder.Write("new-queue.ppd", text).string();
        setModified(other, read.st_mtim);
        ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
    };
    const std::string changed = path + " was changed by another program during the edit; the PPD was left unchanged";
    struct Case {
        std::string name;
        std::function<void()> otherProgram;
        std::string failure;
        std::optional<std::string> left;  // what the PPD holds afterwards; nullopt: no PPD
        mode_t mode = 0644;                // and its mode and owner, when it is left
        uid_t owner = ::geteuid();
    };
    std::vector<Case> cases = {
        {"changed in place", [&] { overwrite(longer); }, changed, longer},
        // Only the change time tells this one.
        {"changed in place to the same size, its modification time put back",
         [&] {
             overwrite(sameSize);
             setModified(path, read.st_mtim);
         },
         changed, sameSize},
        {"made private", [&] { ASSERT_EQ(::chmod(path.c_str(), 0600), 0); }, changed, kPPD, 0600},
        {"changed in place to the same size a moment later",
         [&] {
             overwrite(sameSize);
             setModified(path, {read.st_mtim.tv_sec + 1, read.st_mtim.tv_nsec});
         },
         changed, sameSize},
        {"replaced", [&] { replace(sameSize); }, changed, sameSize},
        {"removed", [&] { fs::remove(path); }, changed, std::nullopt},
        {"read", [&] { ZavTest::ReadFile(path); }, "", std::nullopt},
    };
    const passwd* lp = ::getpwnam("lp");
    if (::geteuid() == 0 && lp)
        cases.push_back({"given to another owner", [&] { ASSERT_EQ(::chown(path.c_str(), lp->pw_uid, lp->pw_gid), 0); },
                         changed, kPPD, 0644, lp->pw_uid});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(kPPD);
        ASSERT_EQ(::chown(path.c_str(), ::geteuid(), ::getegid()), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        ASSERT_EQ(::stat(path.c_str(), &read), 0);
        Kelpwood::ZAVTool::PPDEditSettings settings;
        settings.beforeRename = c.otherProgram;
        EXPECT_EQ(FailureOf([&] { SetPPDInsertion(Folder(), "labels", "PostJob", "string", "edited", settings); }),
                  c.failure);
        if (c.failure.empty())
            EXPECT_EQ(CupsValue(path, "ZAVPostJobInsertion", "String"), "edited");
        else if (c.left) {
            EXPECT_EQ(Read(), *c.left);
            struct stat left {};
            ASSERT_EQ(::stat(path.c_str(), &left), 0);
            EXPECT_EQ(left.st_mode & 07777, c.mode);
            EXPECT_EQ(left.st_uid, c.owner);
        } else
            EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
        ExpectNoLeftovers();
    }
}

// The lock file gets the PPD's owner and group, and mode 0600 whatever the PPD's bits; one
// that an older editor left as root's, or open to a group, is put right. The PPD's owner
// can then edit after root did.
TEST_F(InsertionEditorTest, LockFileBelongsToThePPDOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files another owner";
    const passwd* lp = ::getpwnam("lp");
    if (!lp)
        GTEST_SKIP() << "no user lp";
    const uid_t lpUser = lp->pw_uid;
    const gid_t lpGroup = lp->pw_gid;
    const std::string path = PathOf("labels");
    const std::string lock = path + ".lock";
    struct Case {
        mode_t ppdMode;
        std::optional<mode_t> oldLockMode;  // root's lock file of an older editor
        mode_t lockMode;
    };
    const std::vector<Case> cases = {
        {0600, std::nullopt, 0600}, {0644, std::nullopt, 0600}, {0666, std::nullopt, 0600},
        {0640, 0644, 0600},         {0600, 0666, 0600},         {0640, 0660, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ppdMode) + (c.oldLockMode ? " with an old lock file" : ""));
        fs::remove(lock);
        Write(kPPD);
        ASSERT_EQ(::chown(path.c_str(), lpUser, lpGroup), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.ppdMode), 0);
        if (c.oldLockMode) {
            const int fd = ::open(lock.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::fchmod(fd, *c.oldLockMode), 0);
            ::close(fd);
        }
        SetPPDInsertion(Folder(), "labels", "PreJob", "string", "by root");
        struct stat status {};
        ASSERT_EQ(::lstat(lock.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, lpUser);
        EXPECT_EQ(status.st_gid, lpGroup);
        EXPECT_EQ(status.st_mode & 07777, c.lockMode);
        ExpectNoLeftovers();
    }

    ASSERT_EQ(::chown(Folder().c_str(), lpUser, lpGroup), 0);
    const auto message = FailureInChild(
        [&] {
            if (::setgroups(1, &lpGroup) != 0 || ::setgid(lpGroup) != 0 || ::setuid(lpUser) != 0 ||
                ::access(path.c_str(), R_OK) != 0)
                ::_exit(0);
        },
        Folder());
    if (!message)
        GTEST_SKIP() << "the temporary folder cannot be entered by lp";
    EXPECT_EQ(*message, "");
    EXPECT_EQ(CupsValue(path, "ZAVPreJobInsertion", "String"), "x");
    ExpectNoLeftovers();
}

// A stream buffer that runs a function at the first text written to it, and keeps it.
class FirstWriteBuffer : public std::stringbuf {
public:
    explicit FirstWriteBuffer(std::function<void()> onFirstWrite) : onFirstWrite_(std::move(onFirstWrite)) {}

protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        Fire();
        return std::stringbuf::xsputn(text, count);
    }
    int_type overflow(int_type c) override
    {
        Fire();
        return std::stringbuf::overflow(c);
    }

private:
    void Fire()
    {
        if (onFirstWrite_)
            std::exchange(onFirstWrite_, nullptr)();
    }
    std::function<void()> onFirstWrite_;
};

// Another editor's lock: the editor says once that it waits, and gives up at its limit,
// or goes on when the lock is released.
TEST_F(InsertionEditorTest, WaitsForAnotherEdit)
{
    const std::string path = Write(kPPD);
    SetPPDInsertion(Folder(), "labels", "PreJob", "string", "first");  // makes the lock file
    // Held through a descriptor of its own, as another process would.
    const int held = ::open((path + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const std::string waiting = "Waiting for another edit of " + path + " to finish\n";
    const std::string before = Read();

    std::ostringstream notices;
    Kelpwood::ZAVTool::PPDEditSettings settings;
    settings.notices = &notices;
    settings.lockWait = std::chrono::milliseconds(200);
    const auto openFiles = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    const auto openBefore = openFiles();
    EXPECT_EQ(FailureOf([&] { SetPPDInsertion(Folder(), "labels", "PostJob", "string", "second", settings); }),
              "Timed out after 0.2 seconds waiting for another edit of " + path +
                  " to finish; the PPD was left unchanged");
    EXPECT_EQ(openFiles(), openBefore);  // the lock file was closed when the wait ran out
    EXPECT_EQ(notices.str(), waiting);
    EXPECT_EQ(Read(), before);

    // Released as soon as the editor says it waits.
    FirstWriteBuffer buffer([&] { ::close(held); });
    std::ostream releasing(&buffer);
    settings.notices = &releasing;
    settings.lockWait = std::chrono::seconds(60);
    EXPECT_EQ(SetPPDInsertion(Folder(), "labels", "PostJob", "string", "second", settings), "second");
    EXPECT_EQ(buffer.str(), waiting);
    EXPECT_EQ(CupsValue(path, "ZAVPostJobInsertion", "String"), "second");
    EXPECT_EQ(CupsValue(path, "ZAVPreJobInsertion", "String"), "first");
    ExpectNoLeftovers();
}

// The full hidden copies an editor of the queue left when it died are removed; those of
// other queues, and what is no regular file of that exact name, stay.
TEST_F(InsertionEditorTest, RemovesLeftoversOfItsOwnQueueOnly)
{
    Write(kPPD, "labels");
    Write(kPPD, "labels.ppd.x");
    const std::string target = folder.Write("target.txt", kPPD).string();
    struct Entry {
        std::string name;
        char kind;          // f file, l symbolic link to target, d folder
        std::string queue;  // whose leftover it is; "" for nobody's
    };
    const std::vector<Entry> entries = {
        {".labels.ppd.Ab12Z9", 'f', "labels"},
        {".labels.ppd.aaaaaa", 'f', "labels"},
        {".labels.ppd.x.ppd.Q7hk0Z", 'f', "labels.ppd.x"},
        {".other.ppd.Ab12Z9", 'f', ""},
        {".labels.ppd.Ab12Z", 'f', ""},
        {".labels.ppd.Ab12Z90", 'f', ""},
        {".labels.ppd.Ab-2Z9", 'f', ""},
        {"labels.ppd.Ab12Z9", 'f', ""},
        {".labels.ppd.link01", 'l', ""},
        {".labels.ppd.dir001", 'd', ""},
    };
    for (const Entry& e : entries) {
        if (e.kind == 'f')
            folder.Write(e.name, kPPD);
        else if (e.kind == 'l')
            fs::create_symlink(target, folder / e.name);
        else
            fs::create_directory(folder / e.name);
    }
    for (const std::string queue : {"labels", "labels.ppd.x"}) {
        SCOPED_TRACE(queue);
        SetPPDInsertion(Folder(), queue, "PreJob", "string", "x");
        for (const Entry& e : entries) {
            const bool removed = e.queue == "labels" || (e.queue == queue);
            EXPECT_EQ(fs::exists(fs::symlink_status(folder / e.name)), !removed) << e.name;
        }
    }
    EXPECT_EQ(ZavTest::ReadFile(target), kPPD);
}

// The PPD's owner, in a folder of its own, who is not in the PPD's group: the lock file
// (when it is not there yet) or the new copy cannot be given the PPD's group, and the
// message says that, naming owner and group.
TEST_F(InsertionEditorTest, OwnerThatCannotBeKept)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files another owner";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "no user nobody";
    const group* rootGroup = ::getgrgid(0);
    if (!rootGroup || nobody->pw_gid == 0)
        GTEST_SKIP() << "no group 0 that nobody is out of";
    const std::string owner = std::string("nobody:") + rootGroup->gr_name;
    const std::string path = Write(kPPD);
    ASSERT_EQ(::chown(Folder().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, 0), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const std::string unchanged = " (" + std::string(std::strerror(EPERM)) + "); the PPD was left unchanged";
    struct Case {
        bool lockExists;
        std::string message;
    };
    const std::vector<Case> cases = {
        {false, "Unable to give the lock file " + path + ".lock the PPD's owner " + owner + unchanged},
        {true, "Unable to give the new copy of " + path + " its owner " + owner + unchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lockExists ? "with lock file" : "without lock file");
        if (c.lockExists)
            SetPPDInsertion(Folder(), "labels", "PostJob", "string", "by root");
        const std::string before = Read();
        const auto message = FailureInChild([&] { BecomeNobody(path); }, Folder());
        if (!message)
            GTEST_SKIP() << "the temporary folder cannot be entered by nobody";
        EXPECT_EQ(*message, c.message);
        EXPECT_EQ(Read(), before);
        EXPECT_EQ(fs::exists(path + ".lock"), c.lockExists);
        ExpectNoLeftovers();
    }
}

// A member of the PPD's group who may write the PPD and its folder (as every filter and
// backend of the scheduler is in group lp of its PPDs) cannot open the lock file, so it can
// never keep root's edits waiting; it is told who can edit.
TEST_F(InsertionEditorTest, GroupMembersCannotHoldTheLock)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder of another group";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "no user nobody";
    const std::string path = Write(kPPD);
    ASSERT_EQ(::chown(Folder().c_str(), 0, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod(Folder().c_str(), 0770), 0);
    ASSERT_EQ(::chown(path.c_str(), 0, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
    SetPPDInsertion(Folder(), "labels", "PostJob", "string", "by root");  // makes the lock file
    const std::string before = Read();
    const auto message = FailureInChild([&] { BecomeNobody(path); }, Folder());
    if (!message)
        GTEST_SKIP() << "the temporary folder cannot be entered by nobody";
    EXPECT_EQ(*message, "Unable to lock " + path + ".lock (" + std::strerror(EACCES) + "): only root can edit " + path +
                            "; the PPD was left unchanged");
    EXPECT_EQ(Read(), before);
    ExpectNoLeftovers();
}

// Editors started together each wait for the one before: every change lands. Four child
// processes, one per insertion, are released at once in each round; CUPS then reads all
// four values of that round back.
TEST_F(InsertionEditorTest, EditorsAtOnceAllLand)
{
    const std::string path = Write(kPPD);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        std::vector<pid_t> children;
        for (const std::string& name : kInsertionNames) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(start[1]);
                char byte;
                while (::read(start[0], &byte, 1) < 0 && errno == EINTR) {
                }
                const std::string failure = FailureOf(
                    [&] { SetPPDInsertion(Folder(), "labels", name, "string", name + " " + std::to_string(round)); });
                ::_exit(failure.empty() ? 0 : 1);
            }
            children.push_back(child);
        }
        ::close(start[0]);
        ::close(start[1]);  // every child's read returns now
        for (const pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        for (const std::string& name : kInsertionNames)
            EXPECT_EQ(CupsValue(path, "ZAV" + name + "Insertion", "String"), name + " " + std::to_string(round))
                << name;
        if (HasFailure())
            break;
    }
    ExpectNoLeftovers();
}

// Every shipped PPD takes each of the four commands with both types, read back by CUPS,
// and still passes CUPS's checker afterwards; as shipped, the filter reads each of its
// four insertions.
TEST_F(InsertionEditorTest, ShippedPPDsTakeEveryInsertion)
{
    std::vector<fs::path> samples;
    for (const auto& entry : fs::directory_iterator(fs::path(ZAV_SOURCE_DIR) / "samples")) {
        if (entry.path().extension() == ".ppd")
            samples.push_back(entry.path());
    }
    ASSERT_FALSE(samples.empty());
    for (const fs::path& sample : samples) {
        SCOPED_TRACE(sample.filename().string());
        const std::string path = Write(ZavTest::ReadFile(sample));
        const Kelpwood::JobSettings shipped = Kelpwood::LoadJobSettings(Kelpwood::PPDFile(path));
        for (const std::string& name : kInsertionNames) {
            const std::string prefix = name.rfind("Pre", 0) == 0 ? "Pre" : "Post";
            EXPECT_EQ(shipped.GetInsertion(prefix, name.substr(prefix.size())).Type(), Kelpwood::InsertionType::Text)
                << name;
        }
        for (const std::string& name : kInsertionNames) {
            for (const std::string type : {"string", "file"}) {
                SCOPED_TRACE(name + " " + type);
                const std::string value = type == "file" ? "/var/lib/labels/" + name + ".txt" : name + " %i\\n";
                const std::string keyword = "ZAV" + name + "Insertion";
                const auto before = CupsAttributes(path);
                ASSERT_TRUE(before);
                EXPECT_EQ(SetPPDInsertion(Folder(), "labels", name, type, value), value);
                const auto after = CupsAttributes(path);
                ASSERT_TRUE(after);
                EXPECT_EQ(CupsValue(path, keyword, type == "file" ? "File" : "String"), value);
                EXPECT_EQ(Without(*after, keyword), Without(*before, keyword));
            }
        }
        if (const auto check = CupsCheck(path)) {
            EXPECT_EQ(check->status, 0) << check->out << check->err;
        }
    }
    ExpectNoLeftovers();
}

TEST_F(InsertionEditorTest, OnlyARegularFileOfAValidQueueName)
{
    const std::string text = "*ZAVPreJobInsertion String: \"x\"\n";
    const std::string target = folder.Write("elsewhere.txt", text).string();
    fs::create_symlink(target, PathOf("link"));
    fs::create_symlink(PathOf("nowhere"), PathOf("dangling"));
    ASSERT_EQ(::mkfifo(PathOf("fifo").c_str(), 0600), 0);
    fs::create_directory(PathOf("folder"));
    fs::create_directory_symlink(folder.Path(), PathOf("folderlink"));
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {"link", "Refusing to edit " + PathOf("link") + ": it is a symbolic link"},
        {"dangling", "Refusing to edit " + PathOf("dangling") + ": it is a symbolic link"},
        {"folderlink", "Refusing to edit " + PathOf("folderlink") + ": it is a symbolic link"},
        {"fifo", "Unable to read from " + PathOf("fifo")},
        {"folder", "Unable to read from " + PathOf("folder")},
        {"missing", "Unable to read from " + PathOf("missing")},
    };
    for (const auto& refusal : refusals) {
        // A plain reference, not a structured binding: clang 14 lets no lambda capture one.
        const std::string& queue = refusal.first;
        SCOPED_TRACE(queue);
        EXPECT_EQ(FailureOf([&] { SetPPDInsertion(Folder(), queue, "PreJob", "string", "y"); }), refusal.second);
        // Nothing was made for a PPD that was refused.
        EXPECT_FALSE(fs::exists(fs::symlink_status(PathOf(queue) + ".lock")));
    }
    EXPECT_EQ(ZavTest::ReadFile(target), text);
    EXPECT_FALSE(fs::exists(PathOf("nowhere")));

    // A lock file that is a link, or no file at all, is not used.
    const std::string ppd = Write(text);
    fs::create_symlink(target, ppd + ".lock");
    EXPECT_EQ(FailureOf([&] { SetPPDInsertion(Folder(), "labels", "PreJob", "string", "y"); }),
              "Unable to lock " + ppd + ".lock (it is a symbolic link); the PPD was left unchanged");
    fs::remove(ppd + ".lock");
    fs::create_directory(ppd + ".lock");
    EXPECT_EQ(FailureOf([&] { SetPPDInsertion(Folder(), "labels", "PreJob", "string", "y"); }),
              "Unable to lock " + ppd + ".lock (" + std::strerror(EISDIR) + "); the PPD was left unchanged");
    fs::remove(ppd + ".lock");
    ASSERT_EQ(::mkfifo((ppd + ".lock").c_str(), 0600), 0);
    EXPECT_EQ(FailureOf([&] { SetPPDInsertion(Folder(), "labels", "PreJob", "string", "y"); }),
              "Unable to lock " + ppd + ".lock (it is not a regular file); the PPD was left unchanged");
    fs::remove(ppd + ".lock");
    EXPECT_EQ(Read(), text);
    EXPECT_EQ(ZavTest::ReadFile(target), text);

    for (const std::string& queue : std::vector<std::string>{"../labels", "a/b", ".labels", "..", "", "a b", "a#b",
                                                             "tab\there", std::string("nul\0", 4), "del\x7f",
                                                             std::string(128, 'q')}) {
        SCOPED_TRACE(queue);
        EXPECT_EQ(FailureOf([&] { SetPPDInsertion(Folder(), queue, "PreJob", "string", "y"); }),
                  "Invalid value for argument \"printer\": " + Kelpwood::Escape(queue));
    }
    for (const std::string& queue : std::vector<std::string>{"Label_1", "caf\xc3\xa9", "a.b-c@d", std::string(127, 'q')}) {
        SCOPED_TRACE(queue);
        Write(text, queue);
        EXPECT_EQ(SetPPDInsertion(Folder(), queue, "PreJob", "string", "y"), "y");
    }
}

TEST(InsertionLineTest, Matching)
{
    using Kelpwood::ZAVTool::IsInsertionLine;
    EXPECT_TRUE(IsInsertionLine("*ZAVPreJobInsertion String: \"x\"", "PreJob"));
    EXPECT_TRUE(IsInsertionLine("*ZAVPreJobInsertion \t\v\fFile:x", "PreJob"));
    EXPECT_TRUE(IsInsertionLine("*ZAVPreJobInsertion String: \"x", "PreJob"));
    EXPECT_FALSE(IsInsertionLine("*ZAVPreJobInsertion String:", "PreJob"));
    EXPECT_FALSE(IsInsertionLine("*ZAVPreJobInsertion string: \"x\"", "PreJob"));
    EXPECT_FALSE(IsInsertionLine(" *ZAVPreJobInsertion String: \"x\"", "PreJob"));
    EXPECT_FALSE(IsInsertionLine("*ZAVPreJobInsertion String: \"x\"\r", "PreJob"));
    EXPECT_FALSE(IsInsertionLine("*ZAVPreJobInsertion String : \"x\"", "PreJob"));
    EXPECT_FALSE(IsInsertionLine("*ZAVPreLabelInsertion String: \"x\"", "PreJob"));
    const std::string longest = "*ZAVPreJobInsertion String: \"" + std::string(224, 'x') + "\"";
    ASSERT_EQ(longest.size(), 254u);
    EXPECT_TRUE(IsInsertionLine(longest, "PreJob"));
    EXPECT_FALSE(IsInsertionLine(longest + "x", "PreJob"));
}

}  // namespace
