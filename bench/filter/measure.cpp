// Runs a program and writes its wall time, peak resident memory and exit status to a
// file: "<seconds> <peak KiB> <status>". A small launcher of its own, because a child
// forked from a large process (such as the Python driver of the benchmark) inherits that
// process's peak memory in its own accounting.
//
//   zav_measure RESULT_FILE PROGRAM [ARGUMENTS...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: zav_measure RESULT_FILE PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 2;
    }
    if (pid == 0) {
        execv(argv[2], argv + 2);
        std::perror(argv[2]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        std::perror("wait4");
        return 2;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::FILE* result = std::fopen(argv[1], "w");
    if (!result || std::fprintf(result, "%.6f %ld %d\n", seconds, usage.ru_maxrss, code) < 0 ||
        std::fclose(result) != 0) {
        std::perror(argv[1]);
        return 2;
    }
    return 0;
}
