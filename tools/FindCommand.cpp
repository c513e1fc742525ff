// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/Commands.h"

#include "archive/engine/ArchiveWalk.h"
#include "archive/engine/NameMatcher.h"
#include "tools/ArchiveScan.h"
#include "archive/engine/ImageView.h"
#include "model/ItemAddress.h"
#include "archive/engine/NameScan.h"
#include "model/ItemName.h"
#include "tools/ToolError.h"

#include <algorithm>
#include <optional>
#include <cstdint>
#include <memory>
#include <span>

// --same-as branches off before the operand check, so the count and the usage text below do not
// apply to it.
int RunFind(const CCommandLine& line) {
    if (line.Has("--same-as"))
        return RunFindSameAs(line);
    line.ExpectOperands(2, SIZE_MAX, "[--regex] PATTERN PATH...");
    const ItemName::Conversion pattern = ItemName::ToLatin1(line.Operands()[0]);
    if (!pattern)
        throw CToolError("find: the pattern " + pattern.why);
    // Built in a lambda so the matcher can be const while a pattern error still becomes a
    // CToolError that names the command.
    const CNameMatcher matcher = [&] {
        try {
            return CNameMatcher(pattern.bytes, line.Has("--regex"));
        } catch (const CPatternError& e) {
            throw CToolError(std::string("find: ") + e.what());
        }
    }();

    const ArchiveWalk::CImageList list =
        ArchiveWalk::ListImages(std::span(line.Operands()).subspan(1));
    const auto& fields = NameScan::Fields();
    ArchiveWalk::CPrinter printer(list);
    ArchiveWalk::ScanAll(
        list, [&](std::size_t i, const CImageView& image) {
            std::string lines;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.Bytes(0, 0).data());
            for (std::size_t k = 0; k < fields.size(); ++k) {
                // A first test on the raw field. A false skips the name altogether, so it has to
                // be true for every name that Matches would accept.
                if (!matcher.MayMatch(bytes + fields[k].offset, fields[k].width))
                    continue;
                // The two tables run in parallel: index k has to mean the same item in both, or a
                // match would be printed under another item's address.
                const CItemAddress& item = CItemAddress::All()[k];
                const std::string_view name = image.Name(item);
                if (matcher.Matches(name))
                    ArchiveWalk::AppendItemLine(lines, list.files[i], item, name);
            }
            return lines;
        },
        printer);
    return printer.MatchStatus();
}
