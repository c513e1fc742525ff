// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Runs work(index, text, error) for every index below count, each index once,
// in worker processes, and gathers what each call wrote into texts[index] and
// errors[index]. For scans that read many files: on 15 cores the same reads
// end 15-30% sooner in worker processes than in threads of one process,
// whose threads wait on one another at the lock of the address space they
// share, where each one's stack, allocator heap and buffer pages are mapped
// and unmapped.
//
// work runs in another process: it may change nothing but its two strings.
// With one worker, or when no process can be started, it runs here instead.
// Throws CToolError when a worker ends before its work is done.
class CProcessPool {
public:
    using Work = std::function<void(std::size_t index, std::string& text, std::string& error)>;

    static void Run(std::size_t count, std::size_t workers, const Work& work,
                    std::vector<std::string>& texts, std::vector<std::string>& errors);
};
