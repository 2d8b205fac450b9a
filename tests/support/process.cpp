/*
 * Runs one child program through fork and execv with three pipes. A single poll loop feeds
 * standard input and collects standard output and error, so the test never blocks on one pipe
 * while the child waits on another. The loop ends when both output pipes reach end of file or when
 * the deadline passes and the child is killed. wait4 then reaps the child for its exit status and
 * peak memory. Lines splits captured text on line feeds.
 */
#include "support/process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ZavTest {

ProcessResult RunProcess(const std::string& program, const ProcessOptions& options)
{
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("pipe failed");
    // With SIGPIPE ignored, writing to a child that has closed its standard input fails with EPIPE
    // instead of ending the test process.
    std::signal(SIGPIPE, SIG_IGN);

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], 0);
        if (options.stdoutFile) {
            int fd = open(options.stdoutFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // Exit codes 126 and 127 tell an unopenable stdout file apart from a failed exec.
            if (fd < 0)
                _exit(126);
            dup2(fd, 1);
            close(fd);
        } else {
            dup2(out[1], 1);
        }
        dup2(err[1], 2);
        // Only descriptors 0, 1 and 2 stay open in the child. A copy of in[1] kept here would stop
        // the child's own standard input from ever reaching end of file.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        for (const auto& [name, value] : options.env) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        std::vector<std::string> args;
        args.push_back(options.argv0 ? *options.argv0 : program);
        args.insert(args.end(), options.args.begin(), options.args.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // argv points into the strings of args, which stay alive until execv.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);

    ProcessResult result;
    size_t written = 0;
    int inFd = in[1];
    // With no input, standard input closes at once and the child reads end of file. Otherwise the
    // write end is made non-blocking so that a full pipe cannot stall the loop.
    if (options.input.empty()) {
        close(inFd);
        inFd = -1;
    } else {
        fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    bool outOpen = true, errOpen = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    char buffer[65536];
    while (outOpen || errOpen) {
        // After a timeout the child is still reaped below, so its status becomes 128 + 9 = 137.
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3];
        int n = 0;
        int outIndex = -1, errIndex = -1, inIndex = -1;
        if (outOpen) { outIndex = n; fds[n++] = {out[0], POLLIN, 0}; }
        if (errOpen) { errIndex = n; fds[n++] = {err[0], POLLIN, 0}; }
        if (inFd >= 0) { inIndex = n; fds[n++] = {inFd, POLLOUT, 0}; }
        // The 200 ms poll timeout means the deadline is checked even while the child is silent.
        if (poll(fds, n, 200) < 0 && errno != EINTR)
            break;
        if (inIndex >= 0 && fds[inIndex].revents) {
            ssize_t w = write(inFd, options.input.data() + written, options.input.size() - written);
            if (w > 0)
                written += static_cast<size_t>(w);
            // Any write error other than EAGAIN stops the feeding, and the rest of the input is
            // not sent.
            if (w < 0 && errno != EAGAIN) {
                close(inFd);
                inFd = -1;
            } else if (written == options.input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
        auto drain = [&](int index, int fd, std::string& into, bool& open) {
            if (index >= 0 && fds[index].revents) {
                // A read of 0 bytes is end of file. Any error other than EINTR also closes the
                // stream.
                ssize_t r = read(fd, buffer, sizeof buffer);
                if (r > 0)
                    into.append(buffer, static_cast<size_t>(r));
                else if (r == 0 || errno != EINTR)
                    open = false;
            }
        };
        drain(outIndex, out[0], result.out, outOpen);
        drain(errIndex, err[0], result.err, errOpen);
    }
    if (inFd >= 0)
        close(inFd);
    close(out[0]);
    close(err[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.peakResidentKiB = usage.ru_maxrss;
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.status = 128 + WTERMSIG(status);
    return result;
}

// "a", line feed, line feed, "b", line feed gives "a", "" and "b". A final line feed adds no empty
// line, and an empty text gives no lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace ZavTest
