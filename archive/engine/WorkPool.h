// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

// The processors this process may run on: those its affinity mask allows,
// fewer where a cgroup caps its CPU time (cpu.max). At least 1. Read once.
std::size_t UsableCpuCount();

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
        std::atomic<std::size_t> next{0};
        std::exception_ptr failure;
        std::atomic_flag failed;
        auto loop = [&](std::size_t worker) {
            try {
                for (std::size_t i; (i = next.fetch_add(1)) < count;)
                    work(i, worker);
            } catch (...) {
                if (!failed.test_and_set())
                    failure = std::current_exception();
                next = count;
            }
        };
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
        if (failure)
            std::rethrow_exception(failure);
    }
};
