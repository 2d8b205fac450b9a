/*
 * Opens, seeks and closes the job's descriptor, and reads the copies word into a count.
 */
#include "usb/job_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstring>

namespace Kelpwood {

JobInput::JobInput(const std::string& path, int copies)
    : owned_(true), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), copies_(copies)
{
}

JobInput::~JobInput()
{
    // Only a descriptor opened by the path constructor is closed, so standard input stays open.
    if (owned_ && fd_ >= 0)
        ::close(fd_);
}

bool JobInput::CanRewind() const
{
    return ::lseek(fd_, 0, SEEK_CUR) >= 0;
}

bool JobInput::Rewind()
{
    // Success means the offset really came back to 0.
    return ::lseek(fd_, 0, SEEK_SET) == 0;
}

int JobCopies(const char* word)
{
    if (!word)
        return 1;
    const char* end = word + std::strlen(word);
    // from_chars takes a '-' for signed types only; digits alone are wanted here.
    if (word == end || *word < '0' || *word > '9')
        return 1;
    unsigned long long copies = 0;
    const auto [next, error] = std::from_chars(word, end, copies);
    // "3x" stops at 'x', so next differs from end. "9999999999" parses but is above INT_MAX. Both
    // give 1.
    if (error != std::errc() || next != end || copies < 1 || copies > INT_MAX)
        return 1;
    return static_cast<int>(copies);
}

}  // namespace Kelpwood
