// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/engine/ArchiveReader.h"

#include "archive/engine/ArchiveWalk.h"
#include "archive/engine/BlockHashes.h"
#include "archive/engine/FileReader.h"
#include "archive/engine/ImageView.h"
#include "archive/engine/NameCache.h"
#include "archive/engine/NameScan.h"
#include "archive/engine/WorkPool.h"
#include "document/core/ImageFile.h"
#include "base/FileException.h"

#include <array>
#include <chrono>
#include <thread>
#include <climits>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace {

// Brings the catalog in line with a folder in two halves. Sync lists the files, removes the images
// that went away, and has worker threads keep, fetch from the cache or read each remaining file.
// It leaves its results in m_After, from which Finish updates the map of paths to catalog indices
// and writes the cache and block hashes. The next Sync compares against that map, so it calls
// Finish first. The two share m_After and the map without a lock and must not run at the same
// time.
CCatalog::Identity IdentityOf(const struct stat& st) {
    // The modification time becomes one count of nanoseconds: 2 s and 5 ns give 2000000005.
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

} // namespace

CArchiveReader::CArchiveReader(CCatalog& catalog, std::string cacheFolder)
    : m_Catalog(catalog), m_CacheFolder(std::move(cacheFolder)) {}

std::uint32_t CArchiveReader::AddFolder(const std::string& folder) {
    std::string path = folder;
    // A folder that cannot be resolved, such as a missing one, keeps the path as given and still
    // gets an index.
    if (char* real = ::realpath(folder.c_str(), nullptr)) {
        path = real;
        std::free(real);
    }
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    std::lock_guard lock(m_NotesMutex);
    for (std::uint32_t i = 0; i < m_Folders.size(); ++i)
        if (m_Folders[i] == path)
            return i;
    // The three deques grow together under one lock, so that one index fits them all.
    m_Folders.push_back(path);
    m_Live.emplace_back();
    m_Notes.emplace_back();
    return static_cast<std::uint32_t>(m_Folders.size() - 1);
}

// Returns a copy, so that nothing refers to the deque once the lock is gone. The index is not
// checked and must come from AddFolder.
std::string CArchiveReader::Folder(std::uint32_t index) const {
    std::lock_guard lock(m_NotesMutex);
    return m_Folders[index];
}

std::uint32_t CArchiveReader::FolderCount() const {
    std::lock_guard lock(m_NotesMutex);
    return static_cast<std::uint32_t>(m_Folders.size());
}

std::vector<std::string> CArchiveReader::RecordFiles() const {
    std::vector<std::string> files;
    if (m_CacheFolder.empty())
        return files;
    std::lock_guard lock(m_NotesMutex);
    for (const std::string& folder : m_Folders)
        files.push_back(BlockHashes::PathFor(m_CacheFolder, folder));
    return files;
}

std::vector<std::string> CArchiveReader::Notes() const {
    std::lock_guard lock(m_NotesMutex);
    std::vector<std::string> out;
    for (const auto& notes : m_Notes)
        out.insert(out.end(), notes.begin(), notes.end());
    return out;
}

bool CArchiveReader::Sync(std::uint32_t folder, Progress& progress,
                          const std::atomic<bool>& cancel,
                          const std::function<void()>& beforeReading) {
    Finish(); // what an earlier sync left undone
    const std::string root = Folder(folder);
    progress.found = 0;
    progress.read = 0;
    const std::string paths[] = {root};
    ArchiveWalk::CImageList list = ArchiveWalk::ListImages(paths);
    {
        std::lock_guard lock(m_NotesMutex);
        m_Notes[folder] = list.errors;
        m_Notes[folder].insert(m_Notes[folder].end(), list.skipped.begin(), list.skipped.end());
    }
    // A file opened outright is shown by its own name, relative to its folder.
    struct stat rootStat {};
    const bool isFolder = ::stat(root.c_str(), &rootStat) == 0 && S_ISDIR(rootStat.st_mode);
    // How many leading bytes of a path its relative form drops. For the folder /a/b it is 5, so
    // /a/b/c.kx becomes c.kx; for the file /a/x.kx it is 3, giving x.kx. The folder / already ends
    // in its slash, hence 1.
    const std::uint32_t prefix = static_cast<std::uint32_t>(
        !isFolder ? root.rfind('/') + 1 : root == "/" ? 1 : root.size() + 1);
    // The lock covers only finding the element, as AddFolder may be growing the deque. The
    // reference stays good afterwards.
    auto& live = [&]() -> auto& {
        std::lock_guard lock(m_NotesMutex);
        return m_Live[folder];
    }();
    // What went away.
    {
        // Listed files move from live to kept, so what remains in live is gone from disk. With a
        // and b in live and b and c listed, b is kept, a is removed and c is new to the workers
        // below.
        std::unordered_map<std::string, std::uint32_t> kept;
        for (const std::string& file : list.files) {
            const auto found = live.find(file);
            if (found != live.end())
                kept.insert(*found), live.erase(found);
        }
        for (const auto& [path, index] : live)
            m_Catalog.Remove(index);
        live.swap(kept);
    }
    progress.found = list.files.size();

    std::unique_ptr<CNameCache> cache;
    const std::string cacheFile =
        m_CacheFolder.empty() ? std::string() : CNameCache::PathFor(m_CacheFolder, root);
    if (!cacheFile.empty())
        cache = std::make_unique<CNameCache>(cacheFile);

    const std::size_t threads = CWorkPool::ThreadCount(list.files.size());
    // The block hashes of the images read now, for Same as This and
    // Duplicates to come; written beside the names.
    std::unique_ptr<BlockHashes::CWriter> hashes;
    if (!cacheFile.empty())
        hashes = std::make_unique<BlockHashes::CWriter>(BlockHashes::PathFor(m_CacheFolder, root),
                                                        threads);
    // Each file has its own slot in these vectors, written by the one worker that has the file, so
    // no lock is needed. The flags are char because the packed bits of a vector<bool> would be
    // shared between threads.
    std::vector<char> readNow(list.files.size(), 0);
    std::vector<CFileReader> readers(threads);
    // UINT32_MAX stands for no new entry: the file was unchanged, or the sync was cancelled before
    // it.
    std::vector<std::uint32_t> added(list.files.size(), UINT32_MAX);
    std::atomic<bool> readFromDisk{false};
    std::atomic<std::size_t> started{0};
    if (beforeReading)
        beforeReading();
    m_Team.Run(list.files.size(), threads, [&](std::size_t i, std::size_t worker) {
        // fetch_add returns the count before this file, so a holdAfter of 3 lets three files
        // through and holds the fourth until the cancel.
        if (started.fetch_add(1) >= progress.holdAfter.load(std::memory_order_relaxed))
            while (!cancel.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (cancel.load(std::memory_order_relaxed))
            return;
        const std::string& path = list.files[i];
        // Only read here while the pool runs: no lock.
        const auto found = live.find(path);
        const std::uint32_t old = found != live.end() ? found->second : UINT32_MAX;
        // A file is asked for its identity on its own only where that may
        // spare reading it; one read anyway is asked once it is open.
        struct stat st {};
        const bool statted = (old != UINT32_MAX || (cache && cache->Has(path))) &&
                             ::stat(path.c_str(), &st) == 0;
        CCatalog::Identity identity = statted ? IdentityOf(st) : CCatalog::Identity{};
        // The entry keeps its index, and added[i] stays UINT32_MAX so that Finish leaves the map
        // alone. The file still counts as read, or progress would never reach found.
        if (old != UINT32_MAX && statted && m_Catalog.At(old).identity == identity) {
            progress.read.fetch_add(1, std::memory_order_relaxed);
            return; // unchanged
        }
        // These are views of bytes held elsewhere, so they are used up by Add below, before this
        // worker reads its next file.
        std::array<std::string_view, CItemAddress::kItemCount> names;
        std::vector<char> storage;
        std::vector<std::string_view> cached;
        std::string error;
        bool have = false;
        if (statted && cache && cache->Find(path, identity, storage, cached)) {
            std::copy(cached.begin(), cached.end(), names.begin());
            have = true;
        } else {
            // Set before the attempt, so a file that fails to read also has the cache written
            // anew.
            readFromDisk = true;
            readNow[i] = 1;
            try {
                const std::span<const std::uint8_t> bytes = readers[worker].Read(path);
                // The identity of what was read: the file may have changed
                // since its stat.
                if (const struct stat* opened = readers[worker].GetStat())
                    identity = IdentityOf(*opened);
                // Must come before the loop, which loads at fixed offsets without looking at the
                // size.
                CheckCompleteImage(path, bytes.size());
                // Each name up to its first zero byte, in one look per field
                // (every field of a complete image has 17 bytes to look at).
                const auto& fields = NameScan::Fields();
                for (std::size_t k = 0; k < names.size(); ++k) {
                    const std::uint8_t* field = bytes.data() + fields[k].offset;
                    names[k] = {reinterpret_cast<const char*>(field),
                                NameScan::Length(NameScan::Load(field), fields[k].width)};
                }
                have = true;
                if (hashes) {
                    BlockHashes::Record record;
                    BlockHashes::Fill(record, identity, path, CImageView(bytes));
                    hashes->Add(worker, record);
                }
            } catch (const CFileException& e) {
                // The file still gets an entry, with this text and no names.
                error = e.what();
            }
        }
        // The new entry is added before the old one is removed, so the catalog is at no moment
        // without the file.
        const std::uint32_t index = m_Catalog.Add(path, folder, prefix, identity,
                                                  have ? names.data() : nullptr, error);
        if (old != UINT32_MAX)
            m_Catalog.Remove(old);
        added[i] = index;
        progress.read.fetch_add(1, std::memory_order_relaxed);
    });
    // Made after a cancel too: the images already added must get into the map, or the next Sync
    // would add them a second time.
    auto after = std::make_unique<After>();
    after->folder = folder;
    after->files = std::move(list.files);
    after->added = std::move(added);
    after->readNow = std::move(readNow);
    after->cacheFile = cacheFile;
    after->cancelled = cancel.load();
    after->readFromDisk = readFromDisk;
    // Finish compares this with the number of live images. With 10 cached and 9 live an image has
    // gone, and the cache is written although no file was read.
    after->cached = cache ? cache->Size() : SIZE_MAX;
    after->hashes = std::move(hashes);
    m_After = std::move(after);
    return !cancel.load();
}

void CArchiveReader::Finish() {
    if (!m_After)
        return;
    // Taking it out of m_After makes a second call do nothing, and frees it on every return. After
    // an early return the hashes are dropped without a Commit.
    const std::unique_ptr<After> after = std::move(m_After);
    auto& live = [&]() -> auto& {
        std::lock_guard lock(m_NotesMutex);
        return m_Live[after->folder];
    }();
    for (std::size_t i = 0; i < after->files.size(); ++i)
        if (after->added[i] != UINT32_MAX)
            live[after->files[i]] = after->added[i];
    // Written when it would now say something else: an image read from its
    // file, or one gone.
    if (after->cancelled || after->cacheFile.empty() ||
        (!after->readFromDisk && after->cached == live.size()))
        return;
    std::vector<std::uint32_t> images;
    images.reserve(live.size());
    for (const auto& [path, index] : live)
        images.push_back(index);
    CNameCache::Write(after->cacheFile, m_Catalog, images);
    // The old records of the images not read now.
    std::vector<const CCatalog::Image*> kept;
    // Images kept or taken from the cache were not hashed in this sync, so Commit is told which
    // they are. A file whose read failed has readNow set and is left out.
    for (std::size_t i = 0; i < after->files.size(); ++i)
        if (!after->readNow[i])
            if (const auto found = live.find(after->files[i]); found != live.end())
                kept.push_back(&m_Catalog.At(found->second));
    // hashes cannot be null here: it is made whenever cacheFile is not empty, and an empty one has
    // returned above.
    after->hashes->Commit(kept);
}
