// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

// Watches the folders of open archives through inotify: any file made,
// written, moved or deleted under a folder marks that folder to be synced.
// A file opened outright is watched through its folder, for changes to that
// one name only. When the kernel's watch limit is reached the watch says so
// (OverLimit), and the window rescans when activated instead. It needs no
// event loop: a program watches before its window exists, and the window
// reads the descriptor (Fd) when it becomes readable.
class CFolderWatch {
public:
    CFolderWatch();
    ~CFolderWatch();
    CFolderWatch(const CFolderWatch&) = delete;
    CFolderWatch& operator=(const CFolderWatch&) = delete;

    // The inotify descriptor, -1 when there is none.
    int Fd() const noexcept { return m_Fd; }
    // Watches root for the archive folder's index; a root that is a file,
    // for that file. First for what happens to its entries (at once), then,
    // with files, for what is done to the files in it. Safe on any thread.
    void WatchRoot(const std::string& root, std::uint32_t folder, bool files);
    // Watches every folder below root; returns whether one of them was not
    // watched yet. Safe on any thread.
    bool WatchBelow(const std::string& root, std::uint32_t folder);
    bool OverLimit() const;
    // Reads the events waiting; returns whether a folder was marked.
    bool Read();
    // The folders marked since the last call.
    std::set<std::uint32_t> TakeChanged();

private:
    // name: the one entry of path watched, or empty for all of them;
    // events: inotify's mask.
    // Returns whether path was not watched before.
    bool AddOne(const std::string& path, std::uint32_t folder, const std::string& name,
                std::uint32_t events);

    struct Target {
        std::uint32_t folder;
        std::string name;
    };

    int m_Fd = -1;
    mutable std::mutex m_Mutex;
    // One folder may be watched for several archive folders (a file opened
    // outright inside an open folder).
    std::unordered_map<int, std::vector<Target>> m_Folders; // watch -> archive folders
    std::unordered_map<int, std::string> m_Paths;     // watch -> path
    std::set<std::uint32_t> m_Dirty;
    bool m_OverLimit = false;
};
