// One korvane-usb run at a time: an exclusive flock on a lock file, held for the life of
// a RunLock.
//
// A udev rule fires once per printer, so at boot several runs start together; run side by
// side they would add the same queues at once, which the scheduler handles badly. A run
// that finds the lock taken waits for it and then makes its own full pass, since the
// printers may have changed since the other run looked. There is no limit on that wait:
// every request a run makes to the scheduler has a time-out, so every run ends.
#pragma once

#include <string>

#include "common/exception.h"
#include "common/file_descriptor.h"
#include "usb/queue_names.h"

namespace Kelpwood {

// The lock file cannot be opened or locked.
class RunLockException : public Exception {
public:
    explicit RunLockException(const std::string& message) : Exception(message) {}
};

class RunLock {
public:
    // Opens `path` (created with mode 0600 when absent; a symbolic link or anything but a
    // regular file is refused) and takes an exclusive flock on it. When another process
    // holds the lock, reports once at LOG_DEBUG that this run waits, then waits.
    // RunLockException names the path and the reason when the file cannot be opened or
    // locked. The file is never removed: removing a lock file lets two runs lock two
    // different files.
    RunLock(const std::string& path, const QueueLog& log);
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

private:
    FileDescriptor fd_;  // closing it releases the lock
};

}  // namespace Kelpwood
