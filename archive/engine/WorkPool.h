// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

// Runs work(index, worker) for every index below count on a few threads,
// each index once; worker numbers the thread so it can keep its own state.
// The first exception of any call is rethrown after all threads end.
class CWorkPool {
public:
    static std::size_t ThreadCount(std::size_t count) {
        const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
        return std::max<std::size_t>(1, std::min(count, cores));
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
        for (std::size_t t = 1; t < threads; ++t)
            pool.emplace_back(loop, t);
        loop(0);
        for (std::thread& thread : pool)
            thread.join();
        if (failure)
            std::rethrow_exception(failure);
    }
};
