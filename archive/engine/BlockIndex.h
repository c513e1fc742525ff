// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "archive/engine/ArchiveWalk.h"
#include "archive/engine/ImageView.h"
#include "model/ItemAddress.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What an item holds, names aside: a sound's or a drum's parameter block, a
// kit's own block followed by its 128 drums' blocks, or a group's eight
// sounds' blocks in order.
namespace ItemContent {

using Kind = CItemAddress::Kind;

// The content's size for items of this kind.
std::size_t Size(Kind kind);
// Every item of the kind, in file order.
const std::vector<CItemAddress>& ItemsOf(Kind kind);
// Copies the item's content (Size bytes) to out. The image must be complete.
void Gather(const CImageView& image, const CItemAddress& item, std::uint8_t* out);
// The item's content straight from the image when it is one block, else
// gathered into scratch.
std::span<const std::uint8_t> Of(const CImageView& image, const CItemAddress& item,
                                 std::vector<std::uint8_t>& scratch);
bool IsEmpty(std::span<const std::uint8_t> content);
// The hash the index keeps of a content (XXH3, 64 bits).
std::uint64_t ContentHash(std::span<const std::uint8_t> content);

// The file ranges {offset, size} holding the item's name and its content.
ArchiveWalk::Ranges Ranges(const CItemAddress& item);
// The ranges holding every item of the kind, each starting on a page.
ArchiveWalk::Ranges Ranges(Kind kind);

} // namespace ItemContent

// Items of one kind across many images, grouped by equal content. Each item
// read leaves one word, its content's hash above its place among the items
// read, in an array of the worker that read it: 8 bytes an item, grown by
// the system without copying. Once they are in, the words are sorted out by
// their top bits and only items whose hash is met twice are kept, as
// candidates; their files are read again and every member of a group
// compared byte for byte with the others before Groups returns it.
class CBlockIndex {
public:
    struct Member {
        std::uint32_t file; // index among the files walked
        std::uint16_t item; // CItemAddress::GetIndex()
        std::uint8_t nameSize;
        char name[16];
        std::string_view Name() const { return {name, nameSize}; }
        const CItemAddress& Address() const { return CItemAddress::All()[item]; }
    };

    // files: how many images there are; workers: how many threads add, each
    // with its own number below it; parts: how many Gathers share the items.
    CBlockIndex(CItemAddress::Kind kind, bool includeEmpty, std::size_t files, std::size_t workers,
                std::size_t parts = 1);
    ~CBlockIndex();
    CBlockIndex(const CBlockIndex&) = delete;
    CBlockIndex& operator=(const CBlockIndex&) = delete;

    // Hashes the items of the kind in one complete image (those all zeros
    // only when empty ones are included).
    void Add(std::size_t worker, std::uint32_t file, const CImageView& image);
    // An item whose content hash is known already: item is its place among
    // ItemContent::ItemsOf(kind).
    void AddHash(std::size_t worker, std::uint32_t file, std::size_t item, std::uint64_t hash);

    // Keeps as candidates the items added since the last call whose hashes
    // are met twice or more among them, and lets the rest go: items of equal
    // hashes must be added between the same two calls.
    void Gather();

    // Reads again, from files, the candidates' items and sorts them out by
    // their bytes. A file that cannot be read is left out, and its message
    // goes to errors (one for each file) unless one is there already.
    void Confirm(const std::vector<std::string>& files, std::vector<std::string>& errors);
    // How many files Confirm read.
    std::size_t FilesConfirmed() const;

    // Groups of two or more members with equal content: members in file and
    // item order; groups largest first, then by their first member.
    std::vector<std::vector<Member>> Groups() const;

private:
    struct State;
    std::unique_ptr<State> m_State;
};
