// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "archive/engine/ArchiveReader.h"
#include "archive/engine/Catalog.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CFolderWatch;

// What the archive window reads: the catalog, its reader and the thread that
// syncs the folders queued, one at a time, each watched before its walk. It
// is free of Qt, so qor-archive starts reading its folders before it loads
// the window's module and Qt, and the window adopts it.
class CArchiveReading {
public:
    // cacheFolder: where the names read are kept between runs; empty for
    // none. folders are queued and their reading started at once.
    CArchiveReading(std::string cacheFolder, const std::vector<std::string>& folders);
    ~CArchiveReading();
    CArchiveReading(const CArchiveReading&) = delete;
    CArchiveReading& operator=(const CArchiveReading&) = delete;

    CCatalog& Catalog() noexcept { return m_Catalog; }
    CArchiveReader& Reader() noexcept { return m_Reader; }
    CFolderWatch& Watch() noexcept { return *m_Watch; }
    const CArchiveReader::Progress& Progress() const noexcept { return m_Progress; }

    // Queues a sync of the folder unless one is waiting already.
    void Queue(std::uint32_t folder);
    // Whether a sync is running or waiting.
    bool IsReading() const;
    // Waits, at most bound, until no sync is running or waiting; returns
    // whether none is. Gives up sooner once the sync's pace over its first
    // eighth of the images says it will not end within bound. A program
    // loads a large library (Qt) after it: while the dynamic loader maps
    // one, a new thread waits to start, and beside a read the loading takes
    // the processors the read would use.
    bool WaitForReading(std::chrono::milliseconds bound) const;
    // Drops the syncs waiting and stops the one running.
    void Cancel();
    // Called on the reading thread after every sync; set before the first
    // one ends, or look at IsReading() after setting it.
    void SetSynced(std::function<void()> synced);
    // Ends the reading thread (also done by the destructor).
    void Stop();
    // The steady clock's nanoseconds when the last sync ended; 0 before.
    std::int64_t SyncedNs() const noexcept { return m_SyncedNs.load(); }

private:
    void Loop();

    // Declared first, destroyed last: everything below reads it.
    CCatalog m_Catalog;
    CArchiveReader m_Reader;
    std::unique_ptr<CFolderWatch> m_Watch;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Wake;
    mutable std::condition_variable m_Idle; // no sync running or waiting
    std::deque<std::uint32_t> m_Queue;
    bool m_Syncing = false, m_Quit = false;
    std::function<void()> m_Synced;
    std::atomic<bool> m_Cancel{false};
    std::atomic<std::int64_t> m_SyncedNs{0};
    CArchiveReader::Progress m_Progress;
    std::thread m_Thread;
};
