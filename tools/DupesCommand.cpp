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
#include "tools/ToolError.h"

#include <algorithm>
#include <span>

namespace {

using Kind = CItemAddress::Kind;

// Without --kind the search is for sounds. A given value has to match a KindName exactly, and Fail
// does not return, so no value is needed after it.
Kind ParseKind(const CCommandLine& line) {
    const std::optional<std::string> text = line.Value("--kind");
    if (!text)
        return Kind::Sound;
    for (Kind kind : {Kind::Sound, Kind::Drum, Kind::Kit, Kind::Group})
        if (*text == CItemAddress::KindName(kind))
            return kind;
    line.Fail("unknown kind \"" + *text + "\" (sound, drum, kit or group)");
}

} // namespace

// The content of one item is copied out as the reference, then each item of the same kind in the
// listed images is compared with it byte by byte.
int RunFindSameAs(const CCommandLine& line) {
    constexpr std::string_view kSynopsis = "--same-as FILE ITEM PATH...";
    // The flag is refused instead of being silently ignored.
    if (line.Has("--regex"))
        line.Fail("--same-as takes no --regex (usage: qor-tool find " + std::string(kSynopsis) +
                  ")");
    // At least three operands guarantee one PATH after FILE and ITEM; SIZE_MAX leaves the number
    // of paths open.
    line.ExpectOperands(3, SIZE_MAX, kSynopsis);
    const std::string& path = line.Operands()[0];
    const CItemAddress item = ParseItem(line.Operands()[1]);
    const Kind kind = item.GetKind();

    // Sized before the call, because Gather writes through a bare pointer.
    std::vector<std::uint8_t> reference(ItemContent::Size(kind));
    {
        // The reader and view end with this block; the scan needs only the copied bytes.
        CFileReader reader;
        const CImageView image(reader.Read(path));
        CheckCompleteImage(path, image.GetSize());
        ItemContent::Gather(image, item, reference.data());
    }

    // FILE is not left out of the search, so when it is also found under a PATH the reference item
    // matches itself.
    const ArchiveWalk::CImageList list =
        ArchiveWalk::ListImages(std::span(line.Operands()).subspan(2));
    std::vector<std::uint8_t> scratch; // each worker process has its own
    ArchiveWalk::CPrinter printer(list);
    ArchiveWalk::ScanAll(
        list, [&](std::size_t i, const CImageView& image) {
            // The lines are returned, not printed here, which leaves the output to the printer.
            std::string lines;
            for (const CItemAddress& other : ItemContent::ItemsOf(kind)) {
                const auto content = ItemContent::Of(image, other, scratch);
                // This form of std::equal takes its length from content alone, so the reference
                // must be at least as long. Both being of one kind ensures that.
                if (std::equal(content.begin(), content.end(), reference.begin()))
                    ArchiveWalk::AppendItemLine(lines, list.files[i], other, image.Name(other));
            }
            return lines;
        },
        printer);
    return printer.MatchStatus();
}

// The images are listed, duplicates are grouped over all of them, file errors are reported, and
// only then are the groups printed as JSON or as plain lines.
int RunDupes(const CCommandLine& line) {
    line.ExpectOperands(1, SIZE_MAX,
                        "[--kind sound|drum|kit|group] [--include-empty] [--json] PATH...");
    const Kind kind = ParseKind(line);
    const ArchiveWalk::CImageList list = ArchiveWalk::ListImages(line.Operands());
    // Group members name their file by its index in this list.
    if (list.files.size() > UINT32_MAX)
        line.Fail("too many files");

    // Only the records of the kind are read: for sounds, under three
    // quarters of each file.
    const bool includeEmpty = line.Has("--include-empty");
    const ContentSearch::DuplicatesResult found =
        ContentSearch::Duplicates(list.files, kind, includeEmpty);
    // Each file gets an empty text, so this call has only the errors to report.
    const bool failed = ArchiveWalk::PrintByFile(
        list, std::vector<std::string>(list.files.size()), found.errors);

    const std::vector<std::vector<CBlockIndex::Member>>& groups = found.groups;
    std::string out;
    if (line.Has("--json")) {
        out += "{\"kind\":\"";
        out += CItemAddress::KindName(kind);
        out += "\",\"groups\":[";
        for (std::size_t g = 0; g < groups.size(); ++g) {
            // The comma goes before each element but the first. Two groups give
            // "groups":[{"items":[...]},{"items":[...]}], and no groups still give a complete
            // object with an empty list.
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
            // A blank line separates groups, with none before the first or after the last.
            if (g)
                out += '\n';
            for (const CBlockIndex::Member& member : groups[g])
                ArchiveWalk::AppendItemLine(out, list.files[member.file], member.Address(),
                                            member.Name());
        }
    }
    PrintOut(out);
    // A failed file outranks the result: the status is 2 even when duplicates were found
    // elsewhere.
    return failed ? 2 : groups.empty() ? 1 : 0;
}
