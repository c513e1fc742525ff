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

// Items of one kind across many images, grouped by equal content. A hash of
// each item's content is kept once per distinct content, bytes only for
// contents seen twice; every member of a group is compared byte for byte
// with the others before Groups returns it.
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

    // files: how many images will be added, to size the tables once.
    CBlockIndex(CItemAddress::Kind kind, bool includeEmpty, std::size_t files);
    ~CBlockIndex();
    CBlockIndex(const CBlockIndex&) = delete;
    CBlockIndex& operator=(const CBlockIndex&) = delete;

    // Adds the items of the kind in one complete image. Safe on many threads.
    void Add(std::uint32_t file, const CImageView& image);

    // Once every image is added: reads again, from files, the first member of
    // each content seen twice, which was hashed but not kept. Returns a
    // message for each file that could not be read again (empty for the rest).
    std::vector<std::string> Confirm(const std::vector<std::string>& files);

    // Groups of two or more members with equal content: members in file and
    // item order; groups largest first, then by their first member.
    std::vector<std::vector<Member>> Groups() const;

private:
    struct Stripe;
    struct FreeSlots {
        std::size_t size;
        void operator()(void* slots) const;
    };
    CItemAddress::Kind m_Kind;
    bool m_IncludeEmpty;
    std::size_t m_Files;
    std::size_t m_Size; // slots
    unsigned m_RefBits; // a slot's low bits that hold its member
    std::unique_ptr<void, FreeSlots> m_Slots;
    std::unique_ptr<Stripe[]> m_Stripes;
};
