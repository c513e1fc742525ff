// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/ItemAddress.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class CNameMatcher;

// Every name of every image read, for searching as one types: per image its
// path, its file's identity and one record of all its names (a length byte
// and the bytes, in CItemAddress::All() order) in one arena. Images are only
// ever added: a file that changed or went away is marked removed and, when
// read again, added anew. What is published is never changed or freed, so
// readers on any thread use it without a lock while workers add more.
class CCatalog {
public:
    struct Identity {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t mtimeNs = 0;
        bool operator==(const Identity&) const = default;
    };
    struct Image {
        std::string path;       // as the walk found it, bytes
        std::uint32_t folder;   // index of the folder it was found under
        std::uint32_t prefix;   // bytes of path that name the folder and the slash
        Identity identity;
        std::string error;      // why it could not be read; then it has no names
        const char* names = nullptr;
        std::atomic<bool> removed{false};

        std::string_view Relative() const { return std::string_view(path).substr(prefix); }
        // The name at a record offset; its item is the record's position.
        std::string_view NameAt(std::uint32_t at) const {
            return {names + at + 1, static_cast<unsigned char>(names[at])};
        }
    };

    CCatalog();
    ~CCatalog();
    CCatalog(const CCatalog&) = delete;
    CCatalog& operator=(const CCatalog&) = delete;

    // Adds an image with its names (CItemAddress::kItemCount names, each up
    // to 16 bytes, in All() order; 16 bytes must be readable from each
    // name's start), or with the reason it has none. Safe on many threads;
    // returns its index.
    std::uint32_t Add(std::string path, std::uint32_t folder, std::uint32_t prefix,
                      const Identity& identity, const std::string_view* names, std::string error);
    // Marks an image as gone: searches no longer see it.
    void Remove(std::uint32_t index);

    // Images published so far; At(i) for every i below it is complete.
    std::uint32_t Count() const noexcept { return m_Count.load(std::memory_order_acquire); }
    const Image& At(std::uint32_t index) const noexcept {
        return m_Blocks[index >> kBlockBits].load(std::memory_order_acquire)[index & kBlockMask];
    }
    // Bumped by every Add and Remove: a search over an older value is stale.
    std::uint64_t Version() const noexcept { return m_Version.load(std::memory_order_acquire); }
    // Bytes the arena holds, for the memory figures.
    std::size_t ArenaBytes() const;

    // Images not removed, and those of them with names.
    std::uint32_t LiveCount() const;
    std::uint32_t NamedCount() const;
    // The images not removed, in path order (find's order).
    std::vector<std::uint32_t> LiveInPathOrder() const;

private:
    static constexpr unsigned kBlockBits = 10;
    static constexpr std::uint32_t kBlockMask = (1u << kBlockBits) - 1;
    static constexpr std::size_t kBlocks = 1u << 12; // up to 4M images
    Image& Slot(std::uint32_t index) noexcept {
        return m_Blocks[index >> kBlockBits].load(std::memory_order_relaxed)[index & kBlockMask];
    }
    // A fresh chunk of the arena.
    char* Allocate(std::size_t size);

    mutable std::mutex m_Mutex; // writers only
    std::array<std::atomic<Image*>, kBlocks> m_Blocks{};
    std::atomic<std::uint32_t> m_Count{0};
    std::atomic<std::uint64_t> m_Version{0};
    struct FreeChunk {
        std::size_t size;
        void operator()(char* chunk) const;
    };
    std::vector<std::unique_ptr<char, FreeChunk>> m_Chunks;
    std::size_t m_ArenaBytes = 0;
    const std::uint64_t m_Id; // tells this catalog's slabs from another's
};

// A search over a catalog: the rows matching a name pattern and a kind.
namespace CatalogSearch {

enum class Column { File, Item, Kind, Name };

struct Row {
    std::uint32_t image;
    std::uint16_t item; // CItemAddress::GetIndex()
    std::uint16_t at;   // the name's record offset
};

struct Result {
    std::vector<Row> rows;
    std::size_t images = 0; // images with at least one row
    bool stale = false;     // given up for a newer search
};

// kind: -1 for every kind, else a CItemAddress::Kind. Rows come in find's
// order (path, then item), then sorted by column when it is not File
// ascending. Gives up, stale, as soon as *current differs from mine.
Result Run(const CCatalog& catalog, const CNameMatcher& matcher, int kind, Column column,
           bool descending, const std::atomic<std::uint64_t>* current = nullptr,
           std::uint64_t mine = 0);

// Sorts rows already in find's order by another column, equal keys kept in
// that order.
void Sort(const CCatalog& catalog, std::vector<Row>& rows, Column column, bool descending);

} // namespace CatalogSearch
