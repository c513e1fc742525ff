// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "archive/engine/Catalog.h"
#include "archive/engine/ContentSearch.h"
#include "archive/engine/ImageView.h"
#include "model/ItemAddress.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What an earlier read of a folder knew of each image's parameter blocks: a
// hash of every sound's, drum's and kit's block and whether it is all zeros,
// keyed as the names are (the file's identity, and a hash of its path). One
// file of fixed-size records per folder, each with its own checksum, beside
// the cache of names; it is read only when items are compared by content, so
// Same as This and Duplicates need only a stat of each unchanged image, and
// read only the images holding a candidate, to compare their bytes. A record
// that is damaged or does not match its file now is ignored and that image
// read as if there were none.
namespace BlockHashes {

inline constexpr std::size_t kSounds = 256, kDrums = 512, kKits = 4;
inline constexpr std::size_t kBlocks = kSounds + kDrums + kKits;

struct Record {
    std::uint64_t checksum; // XXH3 of everything after it
    std::uint64_t device, inode, size;
    std::int64_t mtimeNs;
    std::uint64_t pathHash;
    std::uint64_t empty[(kBlocks + 63) / 64]; // bit per block: all zeros
    std::uint64_t hashes[kBlocks];            // sounds, drums, kits, each in file order
};

// The record file for a folder under dir, beside CNameCache::PathFor's.
std::string PathFor(const std::string& dir, const std::string& folder);

// Fills the record of a complete image read from path.
void Fill(Record& record, const CCatalog::Identity& identity, std::string_view path,
          const CImageView& image);

// Writes a folder's records: added on many threads while a folder is read,
// then, on Commit, the old file's records still wanted copied after them and
// the whole renamed over the old file. Destroyed without Commit, it leaves
// the old file as it was.
class CWriter {
public:
    CWriter(std::string file, std::size_t workers);
    ~CWriter();
    CWriter(const CWriter&) = delete;
    CWriter& operator=(const CWriter&) = delete;

    // The worker's record, buffered per worker; safe on many threads, each
    // with its own worker number.
    void Add(std::size_t worker, const Record& record);
    // Copies the old file's records of the images kept (not read again), as
    // far as they are whole and match the images' identities and paths.
    // Returns false (leaving the old file) when the file cannot be written.
    bool Commit(const std::vector<const CCatalog::Image*>& kept);

private:
    bool Flush(std::vector<Record>& buffer);
    std::string m_File, m_Temp;
    int m_Fd = -1;
    std::atomic<std::uint64_t> m_End;
    std::atomic<bool> m_Failed{false};
    std::vector<std::vector<Record>> m_Buffers;
};

// As ContentSearch's, and how many images were read for it (the
// reference's and those without a usable record or holding a candidate).
struct SameAsResult : ContentSearch::SameAsResult {
    std::size_t imagesRead = 0;
};
struct DuplicatesResult : ContentSearch::DuplicatesResult {
    std::size_t imagesRead = 0;
};

// ContentSearch::SameAs and Duplicates with the records in recordFiles
// (those that do not exist are passed over): the same answers. Duplicates
// reads the records in passes, each holding the hashes of one share of the
// items (8 bytes each, about passBytes of them; 0 for the default of a few
// MB), so its memory stays small whatever the archive's size.
SameAsResult SameAs(const std::vector<std::string>& recordFiles, const std::string& path,
                    const CItemAddress& item, const std::vector<std::string>& files);
DuplicatesResult Duplicates(const std::vector<std::string>& recordFiles,
                            const std::vector<std::string>& files, CItemAddress::Kind kind,
                            bool includeEmpty, std::size_t passBytes = 0);

} // namespace BlockHashes
