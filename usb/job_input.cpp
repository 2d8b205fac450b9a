#include "usb/job_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>

namespace Kelpwood {

JobInput::JobInput(const std::string& path, int copies)
    : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), copies_(copies)
{
}

JobInput::~JobInput()
{
    if (!path_.empty() && fd_ >= 0)
        ::close(fd_);
}

bool JobInput::Rewind()
{
    if (::lseek(fd_, 0, SEEK_SET) == 0)
        return true;
    if (errno != ESPIPE || path_.empty())
        return false;
    const int reopened = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (reopened < 0)
        return false;
    ::close(fd_);
    fd_ = reopened;
    return true;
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
    if (error != std::errc() || next != end || copies < 1 || copies > INT_MAX)
        return 1;
    return static_cast<int>(copies);
}

}  // namespace Kelpwood
