// The lock that keeps korvane-usb runs from overlapping: what it refuses to lock, and a
// second holder that waits for the first.
#include "usb/run_lock.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Whether another open file description could take the lock right now.
bool LockIsFree(const fs::path& path)
{
    // Opens a separate file description. flock locks belong to the description, so this conflicts
    // with the RunLock's lock even in the same process. A file that cannot be opened counts as not
    // free.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    // LOCK_NB returns at once instead of waiting. If the lock was taken, closing the descriptor
    // releases it again.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

TEST(RunLockTest, CreatesAPrivateFileAndHoldsTheLockWhileItLives)
{
    const ZavTest::TempDir dir;
    const fs::path path = dir / "korvane-usb.lock";
    std::vector<std::pair<int, std::string>> reports;
    {
        const Kelpwood::RunLock lock(path.string(), [&](int p, const std::string& m) { reports.emplace_back(p, m); });
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        // The lock file is created with mode 0600 and no other permission bits.
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        EXPECT_FALSE(LockIsFree(path));
    }
    // Destroying the RunLock releases the lock.
    EXPECT_TRUE(LockIsFree(path));
    // The file stays: removing it would let two runs lock two different files.
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(reports.empty());
}

TEST(RunLockTest, RefusesWhatIsNoPlainFile)
{
    const ZavTest::TempDir dir;
    dir.Write("target", "");
    // The symlink is refused with ELOOP, and its target must stay unlocked, so the lock is never
    // taken through a link.
    fs::create_symlink(dir / "target", dir / "link");
    fs::create_directory(dir / "folder");
    // The FIFO is refused with its own message rather than an open error, because it fails the
    // regular-file check.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {dir / "missing" / "korvane-usb.lock",
         "Unable to open the lock file " + (dir / "missing" / "korvane-usb.lock").string() + ": " +
             std::strerror(ENOENT)},
        {dir / "link", "Unable to open the lock file " + (dir / "link").string() + ": " + std::strerror(ELOOP)},
        {dir / "folder", "Unable to open the lock file " + (dir / "folder").string() + ": " + std::strerror(EISDIR)},
        {dir / "fifo", "The lock file " + (dir / "fifo").string() + " is not a regular file"},
    };
    for (const auto& [path, message] : cases) {
        try {
            const Kelpwood::RunLock lock(path.string(), [](int, const std::string&) {});
            ADD_FAILURE() << "locked " << path;
        } catch (const Kelpwood::RunLockException& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    // The link's target was left alone.
    EXPECT_TRUE(LockIsFree(dir / "target"));
}

// A second holder says once that it waits, and takes the lock when the first lets go.
TEST(RunLockTest, SecondHolderWaits)
{
    const ZavTest::TempDir dir;
    const std::string path = (dir / "korvane-usb.lock").string();
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> reports;
    // The mutex is needed because the second thread logs while the main thread polls reports.
    const Kelpwood::QueueLog log = [&](int priority, const std::string& message) {
        const std::lock_guard<std::mutex> guard(mutex);
        reports.emplace_back(priority, message);
    };
    // Held through a unique_ptr so the first lock can be released at a chosen moment with reset().
    auto first = std::make_unique<Kelpwood::RunLock>(path, log);
    std::atomic<bool> locked{false};
    std::thread second([&] {
        const Kelpwood::RunLock lock(path, log);
        locked = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto waiting = [&] {
        const std::lock_guard<std::mutex> guard(mutex);
        return !reports.empty();
    };
    // Polls until the second holder reports that it is waiting or has, wrongly, already locked.
    // The 60-second deadline keeps a missing report from hanging the test.
    while (!waiting() && !locked && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // While the first lock lives, the second thread must still be blocked.
    EXPECT_FALSE(locked);
    first.reset();
    second.join();
    EXPECT_TRUE(locked);
    // Exactly one report, at LOG_DEBUG, naming the lock file, however long the second holder
    // waited.
    EXPECT_EQ(reports, (std::vector<std::pair<int, std::string>>{
                           {LOG_DEBUG, "Waiting for another run of korvane-usb to finish (lock file " + path + ")"}}));
}

}  // namespace
