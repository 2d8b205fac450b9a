// Where the backend reads a job's bytes. From standard input the job is read once: a
// filter ran and made the copies. When no filter ran, CUPS names the job file (the sixth
// argument) and leaves the copies to the backend, which then sends the whole file once per
// copy, one copy after another.
#pragma once

#include <string>

namespace Kelpwood {

class JobInput {
public:
    // A descriptor the caller owns (standard input), read once.
    explicit JobInput(int fd) : fd_(fd) {}

    // The job file, read `copies` times. Fd() is negative (errno kept) when it cannot be
    // opened. REQUIRES: copies >= 1.
    JobInput(const std::string& path, int copies);

    ~JobInput();
    JobInput(const JobInput&) = delete;
    JobInput& operator=(const JobInput&) = delete;

    int Fd() const { return fd_; }
    int Copies() const { return copies_; }

    // Makes Fd() read the job from its start again, for the next copy: a seek to 0, or,
    // for a file that cannot seek (a named pipe), the path opened again. False, with errno
    // kept, when neither works.
    bool Rewind();

private:
    std::string path_;  // empty: the descriptor is the caller's, and there is nothing to reopen
    int fd_;
    int copies_ = 1;
};

// The copies word of the backend's command line (the fourth argument): a whole decimal
// number from 1 to INT_MAX, digits only. Anything else ("0", "-2", "abc", "", a number
// past INT_MAX) counts as 1.
int JobCopies(const char* word);

}  // namespace Kelpwood
