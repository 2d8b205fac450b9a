// A file descriptor owned by one object and closed with it, also when the constructor of
// the object that holds it throws part way. Closing a descriptor releases its flock, so a
// lock held through one ends with its owner.
#pragma once

#include <unistd.h>

namespace Kelpwood {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { Reset(-1); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    // Negative when there is none.
    int Get() const { return fd_; }

    // Closes the descriptor held, if any, and holds fd instead.
    void Reset(int fd)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace Kelpwood
