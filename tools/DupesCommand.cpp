// SPDX-License-Identifier: GPL-3.0-or-later
// Items by content across an archive: find --same-as and dupes.

#include "tools/Commands.h"

#include "document/core/ImageFile.h"
#include "archive/engine/ArchiveWalk.h"
#include "tools/ArchiveScan.h"
#include "archive/engine/BlockIndex.h"
#include "archive/engine/ContentSearch.h"
#include "archive/engine/FileReader.h"
#include "model/ItemAddress.h"
#include "archive/engine/JsonText.h"
#include "archive/engine/WorkPool.h"
#include "base/FileException.h"
#include "base/PageBuffer.h"
#include "tools/ProcessPool.h"
#include "tools/ToolError.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

namespace {

using Kind = CItemAddress::Kind;

Kind ParseKind(const CCommandLine& line) {
    const std::optional<std::string> text = line.Value("--kind");
    if (!text)
        return Kind::Sound;
    for (Kind kind : {Kind::Sound, Kind::Drum, Kind::Kit, Kind::Group})
        if (*text == CItemAddress::KindName(kind))
            return kind;
    line.Fail("unknown kind \"" + *text + "\" (sound, drum, kit or group)");
}

// On this few CPUs, and for up to this many files, dupes hashes in worker
// processes: there, threads of one process that read files run by turns on
// one CPU for tens of milliseconds while the other idles (2,000 images: 56
// ms in threads, 40 ms in processes, the process floor 26 ms). On more CPUs
// or files, threads measure faster, as the tool takes every hash from the
// workers' pipes on one of the CPUs they share (2,000 images on five: 23.6
// ms in threads, 28.4 ms in processes; 20,000 on two: 372 ms against 401).
constexpr std::size_t kInProcessesUpToCpus = 2;
constexpr std::size_t kInProcessesUpToFiles = 4096;

// Hashes the kind's items in every file in worker processes, each reading
// only the kind's records, and adds each file's hashes to the index here.
// Returns a message for each file that could not be read or is not a
// complete image (empty for the rest).
std::vector<std::string> HashInProcesses(const std::vector<std::string>& files, Kind kind,
                                         bool includeEmpty, CBlockIndex& index) {
    std::vector<std::string> errors(files.size());
    const ArchiveWalk::Ranges ranges = ItemContent::Ranges(kind);
    const std::size_t items = ItemContent::ItemsOf(kind).size();
    // A file's text: the kept items' hashes, then their places.
    constexpr std::size_t kEach = sizeof(std::uint64_t) + sizeof(std::uint16_t);
    std::array<std::uint16_t, ItemContent::kMostItems> places;
    std::array<std::uint64_t, ItemContent::kMostItems> hashes;
    CPageBuffer image; // each worker process has its own, as it has the rest
    std::vector<std::uint8_t> scratch;
    CProcessPool::Run(
        files.size(), ArchiveWalk::WorkerCount(files.size()),
        [&](std::size_t i, std::string& text, std::string& error) {
            image.Reserve(RamLayout::kImageFullSize);
            const std::span<std::uint8_t> bytes(image.Get(), RamLayout::kImageFullSize);
            try {
                ArchiveWalk::ReadRanges(files[i], ranges, bytes);
            } catch (const CFileException& e) {
                error = e.what();
                return;
            }
            const std::size_t kept = ItemContent::HashItems(CImageView(bytes), kind, includeEmpty,
                                                            scratch, places.data(), hashes.data());
            text.resize(kept * kEach);
            std::memcpy(text.data(), hashes.data(), kept * sizeof(std::uint64_t));
            std::memcpy(text.data() + kept * sizeof(std::uint64_t), places.data(),
                        kept * sizeof(std::uint16_t));
        },
        [&](std::size_t i, std::string_view text, std::string_view error) {
            if (!error.empty()) {
                errors[i] = error;
                return;
            }
            const std::size_t kept = text.size() / kEach;
            if (text.size() % kEach != 0 || kept > items)
                throw CToolError("a worker sent a broken result");
            std::memcpy(hashes.data(), text.data(), kept * sizeof(std::uint64_t));
            std::memcpy(places.data(), text.data() + kept * sizeof(std::uint64_t),
                        kept * sizeof(std::uint16_t));
            for (std::size_t k = 0; k < kept; ++k)
                if (places[k] >= items)
                    throw CToolError("a worker sent a broken result");
            index.AddHashes(0, static_cast<std::uint32_t>(i), places.data(), hashes.data(), kept);
        });
    return errors;
}

} // namespace

int RunFindSameAs(const CCommandLine& line) {
    constexpr std::string_view kSynopsis = "--same-as FILE ITEM PATH...";
    if (line.Has("--regex"))
        line.Fail("--same-as takes no --regex (usage: qor-tool find " + std::string(kSynopsis) +
                  ")");
    line.ExpectOperands(3, SIZE_MAX, kSynopsis);
    const std::string& path = line.Operands()[0];
    const CItemAddress item = ParseItem(line.Operands()[1]);
    const Kind kind = item.GetKind();

    std::vector<std::uint8_t> reference(ItemContent::Size(kind));
    {
        CFileReader reader;
        const CImageView image(reader.Read(path));
        CheckCompleteImage(path, image.GetSize());
        ItemContent::Gather(image, item, reference.data());
    }

    const ArchiveWalk::CImageList list =
        ArchiveWalk::ListImages(std::span(line.Operands()).subspan(2));
    std::vector<std::uint8_t> scratch; // each worker process has its own
    ArchiveWalk::CPrinter printer(list);
    ArchiveWalk::ScanAll(
        list, [&](std::size_t i, const CImageView& image) {
            std::string lines;
            for (const CItemAddress& other : ItemContent::ItemsOf(kind)) {
                const auto content = ItemContent::Of(image, other, scratch);
                if (std::equal(content.begin(), content.end(), reference.begin()))
                    ArchiveWalk::AppendItemLine(lines, list.files[i], other, image.Name(other));
            }
            return lines;
        },
        printer);
    return printer.MatchStatus();
}

int RunDupes(const CCommandLine& line) {
    line.ExpectOperands(1, SIZE_MAX,
                        "[--kind sound|drum|kit|group] [--include-empty] [--json] PATH...");
    const Kind kind = ParseKind(line);
    const ArchiveWalk::CImageList list = ArchiveWalk::ListImages(line.Operands());
    if (list.files.size() > UINT32_MAX)
        line.Fail("too many files");

    // Only the records of the kind are read: for sounds, under three
    // quarters of each file.
    const bool includeEmpty = line.Has("--include-empty");
    const ContentSearch::DuplicatesResult found =
        UsableCpuCount() <= kInProcessesUpToCpus && list.files.size() <= kInProcessesUpToFiles
            ? ContentSearch::Duplicates(list.files, kind, includeEmpty, 1,
                                        [&](CBlockIndex& index) {
                                            return HashInProcesses(list.files, kind, includeEmpty,
                                                                   index);
                                        })
            : ContentSearch::Duplicates(list.files, kind, includeEmpty);
    const bool failed = ArchiveWalk::PrintByFile(
        list, std::vector<std::string>(list.files.size()), found.errors);

    const std::vector<std::vector<CBlockIndex::Member>>& groups = found.groups;
    std::string out;
    if (line.Has("--json")) {
        out += "{\"kind\":\"";
        out += CItemAddress::KindName(kind);
        out += "\",\"groups\":[";
        for (std::size_t g = 0; g < groups.size(); ++g) {
            out += g ? ",{\"items\":[" : "{\"items\":[";
            for (std::size_t m = 0; m < groups[g].size(); ++m) {
                const CBlockIndex::Member& member = groups[g][m];
                out += m ? ",{" : "{";
                JsonText::AppendFileName(out, "file", list.files[member.file]);
                out += ",\"item\":\"" + member.Address().ToString() + "\",\"name\":";
                JsonText::AppendLatin1(out, member.Name());
                out += '}';
            }
            out += "]}";
        }
        out += "]}\n";
    } else {
        for (std::size_t g = 0; g < groups.size(); ++g) {
            if (g)
                out += '\n';
            for (const CBlockIndex::Member& member : groups[g])
                ArchiveWalk::AppendItemLine(out, list.files[member.file], member.Address(),
                                            member.Name());
        }
    }
    PrintOut(out);
    return failed ? 2 : groups.empty() ? 1 : 0;
}
