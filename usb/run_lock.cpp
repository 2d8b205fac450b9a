#include "usb/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Kelpwood {

namespace {

std::string Reason(int error)
{
    return std::strerror(error);
}

}  // namespace

RunLock::RunLock(const std::string& path, const QueueLog& log)
{
    // O_NONBLOCK and O_NOCTTY: opening a FIFO or a terminal someone put at the path must
    // neither block nor change this process's terminal; the type check below refuses it.
    fd_.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
    if (fd_.Get() < 0) {
        const int error = errno;
        throw RunLockException("Unable to open the lock file " + path + ": " + Reason(error));
    }
    struct stat status {};
    if (::fstat(fd_.Get(), &status) != 0) {
        const int error = errno;
        throw RunLockException("Unable to read the lock file " + path + ": " + Reason(error));
    }
    if (!S_ISREG(status.st_mode))
        throw RunLockException("The lock file " + path + " is not a regular file");
    if (::flock(fd_.Get(), LOCK_EX | LOCK_NB) == 0)
        return;
    int error = errno;
    if (error == EWOULDBLOCK) {
        log(LOG_DEBUG, "Waiting for another run of korvane-usb to finish (lock file " + path + ")");
        int result;
        while ((result = ::flock(fd_.Get(), LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (result == 0)
            return;
        error = errno;
    }
    throw RunLockException("Unable to lock the lock file " + path + ": " + Reason(error));
}

}  // namespace Kelpwood
