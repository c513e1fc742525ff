// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/engine/ContentSearch.h"

#include "archive/engine/ArchiveWalk.h"
#include "archive/engine/FileReader.h"
#include "document/core/ImageFile.h"
#include "base/FileException.h"

#include <algorithm>
#include <mutex>

namespace ContentSearch {

// Finds items with equal content across many image files, against one reference item or among the
// files themselves. Both searches give ArchiveWalk::ReadAll a callback that gets a file's index, a
// worker number and a view of its image. The worker number picks the scratch space, and results go
// into a slot per file or into the block index, to be put together once the walk has returned.
SameAsResult SameAs(const std::string& path, const CItemAddress& item,
                    const std::vector<std::string>& files) {
    SameAsResult result;
    const CItemAddress::Kind kind = item.GetKind();
    std::vector<std::uint8_t> reference(ItemContent::Size(kind));
    try {
        CFileReader reader;
        const CImageView image(reader.Read(path));
        CheckCompleteImage(path, image.GetSize());
        ItemContent::Gather(image, item, reference.data());
    } catch (const CFileException& e) {
        // Without a reference there is nothing to compare: no file is walked, and matches and
        // errors stay empty.
        result.error = e.what();
        return result;
    }
    std::vector<std::vector<Match>> found(files.size());
    std::vector<std::vector<std::uint8_t>> scratch(ArchiveWalk::WorkerCount(files.size()));
    result.errors = ArchiveWalk::ReadAll(
        files, ItemContent::Ranges(kind),
        [&](std::size_t i, std::size_t worker, const CImageView& image) {
            for (const CItemAddress& other : ItemContent::ItemsOf(kind)) {
                const auto content = ItemContent::Of(image, other, scratch[worker]);
                // Reads as many bytes from reference as content holds, so both must be of the same
                // kind.
                if (std::equal(content.begin(), content.end(), reference.begin()))
                    found[i].push_back({static_cast<std::uint32_t>(i),
                                        static_cast<std::uint16_t>(other.GetIndex()),
                                        std::string(image.Name(other))});
            }
        });
    // Joining the slots by file index gives file order, whichever worker finished first.
    for (auto& matches : found)
        for (Match& match : matches)
            result.matches.push_back(std::move(match));
    return result;
}

DuplicatesResult Duplicates(const std::vector<std::string>& files, CItemAddress::Kind kind,
                            bool includeEmpty) {
    DuplicatesResult result;
    CBlockIndex index(kind, includeEmpty, files.size(), ArchiveWalk::WorkerCount(files.size()));
    result.errors = ArchiveWalk::ReadAll(
        files, ItemContent::Ranges(kind),
        [&](std::size_t i, std::size_t worker, const CImageView& image) {
            index.Add(worker, static_cast<std::uint32_t>(i), image);
        });
    index.Gather();
    index.Confirm(files, result.errors);
    result.groups = index.Groups();
    return result;
}

} // namespace ContentSearch
