// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "archive/engine/Catalog.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The cache files' reads and writes, whole or failing.
namespace CacheFile {
bool ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset);
bool WriteAt(int fd, const void* bytes, std::size_t size, std::uint64_t offset);
// Makes the folders above file (only the user may read what is in them);
// false when file names none.
bool MakeFolderFor(const std::string& file);
// Ends the writing of a cache file made as temp: closes fd, then renames
// temp over file when written (and the close) went well, else removes it.
// No fsync: every entry carries its checksum, so one torn by a crash is
// ignored and its image read again. True when file was replaced.
bool Replace(int fd, const std::string& temp, const std::string& file, bool written);
} // namespace CacheFile

// What an earlier read of a folder found: each image's names, keyed by its
// path and its file's identity (device, inode, size, modification time in
// nanoseconds). One file per folder; each entry carries its own checksum, so
// a damaged entry is taken for missing and its image read again, and an
// entry whose identity no longer matches the file is never used.
class CNameCache {
public:
    // The cache file for a folder under dir ($XDG_CACHE_HOME/QOR).
    static std::string PathFor(const std::string& dir, const std::string& folder);
    // The folder that holds the cache files: $XDG_CACHE_HOME/QOR, else
    // $HOME/.cache/QOR; empty when neither is set.
    static std::string Folder();

    // Indexes the cache file (names are read on Find); a missing or damaged
    // file leaves the cache empty.
    explicit CNameCache(std::string file);
    ~CNameCache();
    CNameCache(const CNameCache&) = delete;
    CNameCache& operator=(const CNameCache&) = delete;

    // The names of the image at path if the entry matches identity and is
    // whole: CItemAddress::kItemCount views into names' storage.
    bool Find(const std::string& path, const CCatalog::Identity& identity,
              std::vector<char>& storage, std::vector<std::string_view>& names) const;

    // Whether an entry for path is indexed (whole or not, matching or not).
    bool Has(const std::string& path) const { return m_Entries.count(path) != 0; }

    // Entries indexed (whole or not).
    std::size_t Size() const noexcept { return m_Entries.size(); }

    // Writes the images of a folder that have names, atomically (a
    // temporary file renamed over the old one). Returns false, leaving any
    // old file in place, when it cannot.
    static bool Write(const std::string& file, const CCatalog& catalog,
                      const std::vector<std::uint32_t>& images);

private:
    struct Entry {
        CCatalog::Identity identity;
        std::uint64_t offset; // of the payload
        std::uint32_t size;
        std::uint64_t hash;
    };
    std::string m_File;
    int m_Fd = -1;
    std::unordered_map<std::string, Entry> m_Entries;
};
