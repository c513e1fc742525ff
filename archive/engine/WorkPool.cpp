// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/engine/WorkPool.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// A small file's whole text, or nothing.
std::string ReadSmallFile(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char chunk[512];
    for (ssize_t n; text.size() < 4096 && (n = ::read(fd, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// The CPUs a cgroup's quota allows this process ("QUOTA PERIOD" in
// cpu.max, at its own level or any above it), or 0 when none is set.
std::size_t QuotaCpus() {
    const std::string groups = ReadSmallFile("/proc/self/cgroup");
    const std::size_t at = groups.find("0::");
    if (at == std::string::npos || (at != 0 && groups[at - 1] != '\n'))
        return 0;
    std::string group = groups.substr(at + 3, groups.find('\n', at) - at - 3);
    std::size_t least = 0;
    for (;;) {
        const std::string text = ReadSmallFile("/sys/fs/cgroup" + group + "/cpu.max");
        char* end = nullptr;
        const double quota = std::strtod(text.c_str(), &end);
        const double period = end && end != text.c_str() ? std::strtod(end, nullptr) : 0;
        if (quota > 0 && period > 0) {
            const auto cpus = static_cast<std::size_t>(std::max(1.0, std::ceil(quota / period)));
            least = least ? std::min(least, cpus) : cpus;
        }
        if (group.empty() || group == "/")
            return least;
        group.erase(std::max<std::size_t>(group.rfind('/'), 1));
        if (group == "/")
            group.clear();
    }
}

} // namespace

CThreadTeam::CThreadTeam(std::size_t threads) {
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            m_Helpers.emplace_back([this, t] { Help(t); });
        } catch (const std::exception&) {
            break; // no more threads: the runs share their work among fewer
        }
    }
}

CThreadTeam::~CThreadTeam() {
    {
        std::lock_guard lock(m_Mutex);
        m_Quit = true;
    }
    m_Wake.notify_all();
    for (std::thread& helper : m_Helpers)
        helper.join();
}

void CThreadTeam::Help(std::size_t worker) {
    std::uint64_t seen = 0;
    std::unique_lock lock(m_Mutex);
    for (;;) {
        m_Wake.wait(lock, [&] { return m_Quit || m_Run != seen; });
        if (m_Quit)
            return;
        seen = m_Run;
        if (worker >= m_Active)
            continue; // a run on fewer threads
        CWorkShare* share = m_Share;
        lock.unlock();
        share->Loop(worker);
        lock.lock();
        if (--m_Busy == 0)
            m_Done.notify_all();
    }
}

void CThreadTeam::Run(std::size_t count, std::size_t threads,
                      const std::function<void(std::size_t index, std::size_t worker)>& work) {
    CWorkShare share(count, work);
    {
        std::lock_guard lock(m_Mutex);
        m_Share = &share;
        m_Active = std::min(threads, m_Helpers.size() + 1);
        m_Busy = m_Active - 1;
        ++m_Run;
    }
    m_Wake.notify_all();
    share.Loop(0);
    std::unique_lock lock(m_Mutex);
    m_Done.wait(lock, [this] { return m_Busy == 0; });
    m_Share = nullptr;
    lock.unlock();
    share.RethrowFailure();
}

std::size_t UsableCpuCount() {
    static const std::size_t count = [] {
        std::size_t cpus = 0;
#ifdef __linux__
        // A mask as large as the kernel's: grown until it fits.
        for (int size = 1024; size <= (1 << 20); size *= 2) {
            cpu_set_t* set = CPU_ALLOC(size);
            if (!set)
                break;
            const std::size_t bytes = CPU_ALLOC_SIZE(size);
            const int got = ::sched_getaffinity(0, bytes, set);
            const int allowed = got == 0 ? CPU_COUNT_S(bytes, set) : 0;
            CPU_FREE(set);
            if (got == 0) {
                cpus = static_cast<std::size_t>(std::max(1, allowed));
                break;
            }
            if (errno != EINVAL)
                break;
        }
#endif
        // The machine's count, which the C library reads from a file, only
        // when the mask could not be had: 0.05 ms of every start.
        if (cpus == 0)
            cpus = std::max(1u, std::thread::hardware_concurrency());
        if (const std::size_t quota = QuotaCpus())
            cpus = std::min(cpus, quota);
        return cpus;
    }();
    return count;
}
