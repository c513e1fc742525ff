// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/ProcessPool.h"

#include "base/File.h"
#include "tools/ToolError.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

// What a worker sends for an index with anything to say: this header, then
// the text's bytes and the error's.
struct Record {
    std::uint64_t index;
    std::uint64_t textSize;
    std::uint64_t errorSize;
};

constexpr std::size_t kFlushAt = 64 * 1024;

// Writes all of data, or ends the worker: nobody is left to read it.
void SendAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n =
            RetryOnSignal([&] { return ::write(fd, data.data() + done, data.size() - done); });
        if (n <= 0)
            ::_exit(3);
        done += static_cast<std::size_t>(n);
    }
}

[[noreturn]] void RunWorker(std::atomic<std::size_t>& next, std::size_t count,
                            const CProcessPool::Work& work, int out, pid_t parent) {
#ifdef __linux__
    // A tool killed outright takes its workers with it, also one killed
    // before this worker could ask for that.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::getppid() != parent)
        ::_exit(3);
#else
    (void)parent;
#endif
    std::string batch, text, error;
    try {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            text.clear();
            error.clear();
            work(i, text, error);
            if (text.empty() && error.empty())
                continue;
            const Record record{i, text.size(), error.size()};
            batch.append(reinterpret_cast<const char*>(&record), sizeof record);
            batch += text;
            batch += error;
            if (batch.size() >= kFlushAt) {
                SendAll(out, batch);
                batch.clear();
            }
        }
        SendAll(out, batch);
    } catch (...) {
        ::_exit(3);
    }
    // No exit handlers or stdio flushes: they belong to the parent.
    ::_exit(0);
}

// Reads every worker's pipe to its end; a worker cannot wait on a full pipe.
std::vector<std::string> Collect(const std::vector<int>& pipes) {
    std::vector<std::string> received(pipes.size());
    std::vector<pollfd> open;
    for (int fd : pipes)
        open.push_back({fd, POLLIN, 0});
    std::vector<char> chunk(kFlushAt);
    while (!open.empty()) {
        if (RetryOnSignal([&] { return ::poll(open.data(), open.size(), -1); }) < 0)
            throw CToolError(std::string("cannot wait for the workers: ") + std::strerror(errno));
        for (std::size_t k = open.size(); k-- > 0;) {
            if (open[k].revents == 0)
                continue;
            const ssize_t n =
                RetryOnSignal([&] { return ::read(open[k].fd, chunk.data(), chunk.size()); });
            if (n > 0) {
                std::size_t w = 0;
                while (pipes[w] != open[k].fd)
                    ++w;
                received[w].append(chunk.data(), static_cast<std::size_t>(n));
                continue;
            }
            ::close(open[k].fd);
            open.erase(open.begin() + static_cast<std::ptrdiff_t>(k));
        }
    }
    return received;
}

void Unpack(const std::string& data, std::vector<std::string>& texts,
            std::vector<std::string>& errors) {
    std::size_t at = 0;
    while (data.size() - at >= sizeof(Record)) {
        Record record;
        std::memcpy(&record, data.data() + at, sizeof record);
        at += sizeof record;
        if (record.index >= texts.size() || record.textSize + record.errorSize > data.size() - at)
            break;
        texts[record.index].assign(data, at, record.textSize);
        at += record.textSize;
        errors[record.index].assign(data, at, record.errorSize);
        at += record.errorSize;
    }
    if (at != data.size())
        throw CToolError("a worker sent a broken result");
}

} // namespace

void CProcessPool::Run(std::size_t count, std::size_t workers, const Work& work,
                       std::vector<std::string>& texts, std::vector<std::string>& errors) {
    texts.assign(count, {});
    errors.assign(count, {});
    // The next index to take, in memory every worker shares.
    void* shared = workers > 1 ? ::mmap(nullptr, sizeof(std::atomic<std::size_t>),
                                        PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)
                               : MAP_FAILED;
    if (shared == MAP_FAILED) {
        for (std::size_t i = 0; i < count; ++i)
            work(i, texts[i], errors[i]);
        return;
    }
    auto* next = new (shared) std::atomic<std::size_t>(0);
    static_assert(std::atomic<std::size_t>::is_always_lock_free);

    std::fflush(nullptr); // nothing buffered is written twice
    std::vector<int> pipes;
    std::vector<pid_t> pids;
    const pid_t self = ::getpid();
    for (std::size_t w = 0; w < workers; ++w) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            break;
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (int fd : pipes)
                ::close(fd);
            ::close(ends[0]);
            RunWorker(*next, count, work, ends[1], self);
        }
        ::close(ends[1]);
        if (pid < 0) {
            ::close(ends[0]);
            break;
        }
        pipes.push_back(ends[0]);
        pids.push_back(pid);
    }

    std::vector<std::string> received;
    std::string failure;
    try {
        received = Collect(pipes);
    } catch (const CToolError& e) {
        failure = e.what();
        for (pid_t pid : pids)
            ::kill(pid, SIGKILL);
    }
    for (pid_t pid : pids) {
        int status = 0;
        if (RetryOnSignal([&] { return ::waitpid(pid, &status, 0); }) < 0 || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            if (failure.empty())
                failure = WIFSIGNALED(status)
                              ? "a worker process ended by signal " +
                                    std::to_string(WTERMSIG(status)) + " (" +
                                    ::strsignal(WTERMSIG(status)) + ")"
                              : std::string("a worker process failed");
        }
    }
    // The indexes no worker took (none could start) are worked here.
    const std::size_t left = next->load();
    ::munmap(shared, sizeof(std::atomic<std::size_t>));
    if (!failure.empty())
        throw CToolError(failure + "; not every file was read");
    for (std::string& data : received) {
        Unpack(data, texts, errors);
        std::string().swap(data); // what was found is held once at most
    }
    for (std::size_t i = left; i < count; ++i)
        work(i, texts[i], errors[i]);
}
