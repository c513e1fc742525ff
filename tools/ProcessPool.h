// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// Runs work(index, text, error) for every index below count, each index once,
// in worker processes, and hands what each call wrote to take(index, text,
// error) in this process, in index order, as soon as the indexes before it
// are taken. For scans that read many files: on 15 cores the same reads end
// 15-30% sooner in worker processes than in threads of one process, whose
// threads wait on one another at the lock of the address space they share,
// where each one's stack, allocator heap and buffer pages are mapped and
// unmapped.
//
// Memory stays bounded whatever the works write: workers run ahead of the
// last index taken only while the results waiting here for their turn are
// few, so those hold a few MB at most.
//
// work runs in another process: it may change nothing but its two strings.
// With one worker, or when no process can be started, it runs here instead.
// Throws CToolError when a worker ends before its work is done; what was
// taken until then stays taken.
class CProcessPool {
public:
    using Work = std::function<void(std::size_t index, std::string& text, std::string& error)>;
    using Take =
        std::function<void(std::size_t index, std::string_view text, std::string_view error)>;

    static void Run(std::size_t count, std::size_t workers, const Work& work, const Take& take);
};
