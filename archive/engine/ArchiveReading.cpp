// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/engine/ArchiveReading.h"

#include "archive/engine/FolderWatch.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <latch>
#include <system_error>

CArchiveReading::CArchiveReading(std::string cacheFolder, const std::vector<std::string>& folders)
    : m_Reader(m_Catalog, std::move(cacheFolder)), m_Watch(std::make_unique<CFolderWatch>()) {
    for (const std::string& folder : folders) {
        const std::uint32_t index = m_Reader.AddFolder(folder);
        if (std::find(m_Queue.begin(), m_Queue.end(), index) == m_Queue.end())
            m_Queue.push_back(index);
    }
#ifdef QOR_TEST_HOOKS
    if (const char* hold = std::getenv("QOR_ARCHIVE_HOLD_AFTER"); hold && *hold)
        m_Progress.holdAfter = std::strtoull(hold, nullptr, 10);
#endif
    m_Thread = std::thread([this] { Loop(); });
}

CArchiveReading::~CArchiveReading() {
    Stop();
}

void CArchiveReading::Stop() {
    {
        std::lock_guard lock(m_Mutex);
        m_Quit = true;
        m_Queue.clear();
        m_Synced = nullptr;
    }
    m_Cancel = true;
    m_Wake.notify_all();
    if (m_Thread.joinable())
        m_Thread.join();
}

void CArchiveReading::Queue(std::uint32_t folder) {
    {
        std::lock_guard lock(m_Mutex);
        if (std::find(m_Queue.begin(), m_Queue.end(), folder) == m_Queue.end())
            m_Queue.push_back(folder);
    }
    m_Wake.notify_all();
}

bool CArchiveReading::IsReading() const {
    std::lock_guard lock(m_Mutex);
    return m_Syncing || !m_Queue.empty();
}

bool CArchiveReading::WaitForReading(std::chrono::milliseconds bound) const {
    using Clock = std::chrono::steady_clock;
    // How often the pace is looked at.
    constexpr std::chrono::milliseconds kLook(2);
    const Clock::time_point start = Clock::now(), end = start + bound;
    std::unique_lock lock(m_Mutex);
    for (;;) {
        if (!m_Syncing && m_Queue.empty())
            return true;
        const Clock::time_point now = Clock::now();
        if (now >= end)
            return false;
        const std::size_t found = m_Progress.found.load(std::memory_order_relaxed);
        const std::size_t read = m_Progress.read.load(std::memory_order_relaxed);
        if (read > 0 && read < found && read >= found / 8 &&
            std::chrono::duration<double>(now - start) * (double(found) / double(read)) > bound)
            return false; // a long read: nothing gained by waiting for the bound
        m_Idle.wait_until(lock, std::min(end, now + kLook));
    }
}

void CArchiveReading::Cancel() {
    {
        std::lock_guard lock(m_Mutex);
        m_Queue.clear();
    }
    m_Cancel = true;
}

void CArchiveReading::SetSynced(std::function<void()> synced) {
    std::lock_guard lock(m_Mutex);
    m_Synced = std::move(synced);
}

void CArchiveReading::Loop() {
    for (;;) {
        std::uint32_t folder;
        {
            std::unique_lock lock(m_Mutex);
            m_Wake.wait(lock, [this] { return m_Quit || !m_Queue.empty(); });
            if (m_Quit)
                return;
            folder = m_Queue.front();
            m_Queue.pop_front();
            m_Syncing = true;
            m_Cancel = false;
        }
        m_Progress.running = true;
        // The folder's entries are watched first, so none made or removed
        // during the walk is missed, and what is done to its files before
        // any is read (the kernel's marking of them all runs beside the
        // walk). The folders below it are looked for while it is read (not
        // during the walk, which their listing, the same folders', slows),
        // and when one of them was not watched yet, the folder is synced
        // once more, for what changed in there before its watch. A folder
        // made later asks for a sync of its parent, which watches it.
        const std::string root = m_Reader.Folder(folder);
        m_Watch->WatchRoot(root, folder, false);
        bool freshBelow = false;
        std::latch filesWatched(1), listed(1);
        const auto watchFilesAndBelow = [&] {
            m_Watch->WatchRoot(root, folder, true);
            filesWatched.count_down();
            listed.wait();
            freshBelow = m_Watch->WatchBelow(root, folder);
        };
        std::thread below;
        try {
            below = std::thread(watchFilesAndBelow);
        } catch (const std::system_error&) {
            listed.count_down();
            watchFilesAndBelow(); // no thread to be had: before the walk
        }
        m_Reader.Sync(folder, m_Progress, m_Cancel, [&] {
            if (below.joinable())
                listed.count_down();
            filesWatched.wait();
        });
        m_SyncedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
        if (below.joinable())
            below.join();
        m_Progress.holdAfter = SIZE_MAX; // a test's hold holds one walk
        m_Progress.running = false;
        std::function<void()> synced;
        {
            std::lock_guard lock(m_Mutex);
            m_Syncing = false;
            if (freshBelow && !m_Cancel && !m_Quit &&
                std::find(m_Queue.begin(), m_Queue.end(), folder) == m_Queue.end())
                m_Queue.push_back(folder);
            synced = m_Synced;
        }
        m_Idle.notify_all();
        // The last images are searched now, not at the window's next look.
        if (synced)
            synced();
        m_Reader.Finish();
    }
}
