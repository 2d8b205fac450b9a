// Where the backend reads a job's bytes. From standard input the job is read once: a
// filter ran and made the copies. When no filter ran, CUPS names the job file (the sixth
// argument) and leaves the copies to the backend, which then sends the whole file once per
// copy, one copy after another, seeking back to its start between copies. The file is
// opened by its name once only: a pipe or FIFO opened again would be at its end, wait for
// a writer that never comes, or give another writer's bytes, none of them the job. So a
// file that cannot seek is good for one copy; CanRewind tells so before anything is read.
#pragma once

#include <string>

namespace Kelpwood {

class JobInput {
public:
    // A descriptor the caller owns (standard input), read once.
    explicit JobInput(int fd) : fd_(fd) {}

    // The job file, to be read `copies` times. Fd() is negative (errno kept) when it
    // cannot be opened. REQUIRES: copies >= 1.
    JobInput(const std::string& path, int copies);

    ~JobInput();
    JobInput(const JobInput&) = delete;
    JobInput& operator=(const JobInput&) = delete;

    int Fd() const { return fd_; }
    int Copies() const { return copies_; }

    // Whether Rewind can work: false, with errno kept (ESPIPE for a pipe, FIFO, socket or
    // terminal), when the descriptor cannot seek. Moves nothing.
    bool CanRewind() const;

    // Makes Fd() read the job from its start again, for the next copy: a seek to 0. False,
    // with errno kept, when the descriptor cannot seek.
    bool Rewind();

private:
    bool owned_ = false;  // the descriptor was opened here, and is closed here
    int fd_;
    int copies_ = 1;
};

// The copies word of the backend's command line (the fourth argument): a whole decimal
// number from 1 to INT_MAX, digits only. Anything else ("0", "-2", "abc", "", a number
// past INT_MAX) counts as 1.
int JobCopies(const char* word);

}  // namespace Kelpwood
