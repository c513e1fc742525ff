// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// The processors this process may run on: those its affinity mask allows,
// fewer where a cgroup caps its CPU time (cpu.max). At least 1. Read once.
std::size_t UsableCpuCount();

// One run's indexes, handed out one at a time to the workers that loop
// over them, and the first exception of any call.
class CWorkShare {
public:
    CWorkShare(std::size_t count,
               const std::function<void(std::size_t index, std::size_t worker)>& work)
        : m_Count(count), m_Work(work) {}
    void Loop(std::size_t worker) {
        try {
            for (std::size_t i; (i = m_Next.fetch_add(1)) < m_Count;)
                m_Work(i, worker);
        } catch (...) {
            if (!m_Failed.test_and_set())
                m_Failure = std::current_exception();
            m_Next = m_Count;
        }
    }
    // After every worker's loop ended.
    void RethrowFailure() const {
        if (m_Failure)
            std::rethrow_exception(m_Failure);
    }

private:
    const std::size_t m_Count;
    const std::function<void(std::size_t, std::size_t)>& m_Work;
    std::atomic<std::size_t> m_Next{0};
    std::exception_ptr m_Failure;
    std::atomic_flag m_Failed;
};

// Runs work(index, worker) for every index below count on a few threads,
// each index once; worker numbers the thread so it can keep its own state.
// A thread that cannot be started leaves its share to the others (at worst
// the caller's own thread does everything). The first exception of any call
// is rethrown after all threads end.
class CWorkPool {
public:
    static std::size_t ThreadCount(std::size_t count) {
        return count < 1 ? 1 : std::min(count, UsableCpuCount());
    }

    static void Run(std::size_t count, std::size_t threads,
                    const std::function<void(std::size_t index, std::size_t worker)>& work) {
        CWorkShare share(count, work);
        const auto loop = [&share](std::size_t worker) { share.Loop(worker); };
        std::vector<std::thread> pool;
        for (std::size_t t = 1; t < threads; ++t) {
            try {
                pool.reserve(threads - 1);
                pool.emplace_back(loop, t);
            } catch (const std::exception&) {
                break; // no more threads: those running and this one share the rest
            }
        }
        loop(0);
        for (std::thread& thread : pool)
            thread.join();
        share.RethrowFailure();
    }
};

// Threads kept for one run after another, as CWorkPool::Run runs them: all
// started at once, so that no run has a thread to start. (A thread started
// while the dynamic loader maps a library waits until it is done, and
// qor-archive loads Qt while its folders are read.) Runs come one at a time.
class CThreadTeam {
public:
    // threads: how many a run may use at most, the caller's own among them.
    explicit CThreadTeam(std::size_t threads);
    ~CThreadTeam();
    CThreadTeam(const CThreadTeam&) = delete;
    CThreadTeam& operator=(const CThreadTeam&) = delete;

    // As CWorkPool::Run, on at most threads of the team, the caller's own
    // thread as worker 0; returns once every call has returned.
    void Run(std::size_t count, std::size_t threads,
             const std::function<void(std::size_t index, std::size_t worker)>& work);

private:
    void Help(std::size_t worker);

    std::vector<std::thread> m_Helpers;
    std::mutex m_Mutex;
    std::condition_variable m_Wake, m_Done;
    std::uint64_t m_Run = 0;  // the run's number, counted up for each one
    std::size_t m_Active = 0; // helpers the run uses
    std::size_t m_Busy = 0;   // helpers still in it
    bool m_Quit = false;
    CWorkShare* m_Share = nullptr;
};
