// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Runs a program of the build as a child process, under a command such as
// strace when asked, with a file size limit when asked, and collects its
// output and how it ended. Standard C++ and POSIX only.

#include "base/File.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qortest {

struct Result {
    int status = -1;         // exit status, or -1 when killed
    int signal = 0;          // the signal that ended it
    long maxResidentKiB = 0; // the peak memory of the program (and what it ran under)
    std::string out, err;
};

struct RunOptions {
    long long fileSizeLimit = -1; // RLIMIT_FSIZE for the program
    bool ignoreFileSizeSignal = false;
    std::string stdoutPath;          // instead of capturing it
    std::vector<std::string> prefix; // a command the program runs under (strace ...)
};

// Runs argv (under options.prefix when given) and collects its output.
inline Result Run(const std::vector<std::string>& program, const RunOptions& options = {}) {
    std::vector<std::string> argv = options.prefix;
    argv.insert(argv.end(), program.begin(), program.end());
    // Everything the child needs is made here: tests run programs from
    // several threads at once, and a child of a threaded process may only
    // make system calls until it runs the program (another thread may have
    // held the allocator's lock at the fork). The pipes are closed on exec,
    // so one test's program never holds another's open.
    std::vector<char*> raw;
    for (std::string& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (!options.stdoutPath.empty()) {
            int fd = ::open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ::dup2(fd, 1);
        } else {
            ::dup2(out[1], 1);
        }
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        if (options.ignoreFileSizeSignal)
            ::signal(SIGXFSZ, SIG_IGN);
        if (options.fileSizeLimit >= 0) {
            rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                         static_cast<rlim_t>(options.fileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execvp(raw[0], raw.data());
        std::_Exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    Result result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (RetryOnSignal([&] { return ::poll(fds, 2, -1); }) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    result.maxResidentKiB = usage.ru_maxrss;
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

} // namespace qortest
