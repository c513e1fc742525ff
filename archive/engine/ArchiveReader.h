// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "archive/engine/BlockHashes.h"
#include "archive/engine/Catalog.h"
#include "archive/engine/WorkPool.h"

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// Brings a catalog in line with the folders on disk: the images are found as
// find finds them and read on every core, in threads (the process never
// forks); a file whose identity is unchanged is kept as it is, one that
// changed is read again, one that went away is removed. With a cache folder,
// an image whose cached identity matches is taken from the cache.
class CArchiveReader {
public:
    struct Progress {
        std::atomic<std::size_t> found{0}, read{0};
        std::atomic<bool> running{false};
        // Tests hold the reading here: after this many images a worker waits
        // for the cancel before it reads another.
        std::atomic<std::size_t> holdAfter{SIZE_MAX};
    };

    CArchiveReader(CCatalog& catalog, std::string cacheFolder);

    // A folder's index; the same folder (after realpath) keeps its index.
    // Safe while a Sync runs, as are the two below.
    std::uint32_t AddFolder(const std::string& folder);
    std::string Folder(std::uint32_t index) const;
    std::uint32_t FolderCount() const;

    // Syncs one folder; returns false when cancelled (what was read so far
    // stays). beforeReading, when given, is called once the folder is
    // listed, before any file is read. Only one Sync at a time.
    bool Sync(std::uint32_t folder, Progress& progress, const std::atomic<bool>& cancel,
              const std::function<void()>& beforeReading = {});
    // What the last Sync leaves for after its images are shown (searches
    // do not wait for it): it takes note of which image each file is, for
    // the next Sync, and writes the folder's cache when it now says
    // something else. On the syncing thread; the next Sync does it if this
    // is not called.
    void Finish();

    // The files of block hashes kept for the folders (none without a cache).
    std::vector<std::string> RecordFiles() const;

    // What the listing of each folder said: folders that could not be read
    // and files passed over. Safe to call while a Sync runs.
    std::vector<std::string> Notes() const;

private:
    struct After {
        std::uint32_t folder;
        std::vector<std::string> files;
        std::vector<std::uint32_t> added; // by file: its index when read now
        std::vector<char> readNow;        // by file: read from it now
        std::string cacheFile;
        bool cancelled, readFromDisk;
        std::size_t cached; // entries the cache had (SIZE_MAX: no cache)
        std::unique_ptr<BlockHashes::CWriter> hashes;
    };
    std::unique_ptr<After> m_After;
    // The reading threads, started with the reader.
    CThreadTeam m_Team{CWorkPool::ThreadCount(SIZE_MAX)};
    CCatalog& m_Catalog;
    std::string m_CacheFolder;
    // Deques: a folder added while another is synced moves no element.
    std::deque<std::string> m_Folders;
    // Per folder, each live image's index by path (the syncing thread's).
    std::deque<std::unordered_map<std::string, std::uint32_t>> m_Live;
    std::deque<std::vector<std::string>> m_Notes;
    mutable std::mutex m_NotesMutex; // guards the three deques' shape and m_Notes
};
