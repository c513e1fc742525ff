// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/Commands.h"

#include "document/core/SafeSave.h"
#include "framework/core/FileException.h"
#include "model/ItemAddress.h"
#include "model/ItemName.h"
#include "tools/Spreadsheet.h"
#include "tools/ToolError.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every name, bank by bank as the tree shows them, each with the bank and
// the group or kit it belongs to, for reading.
std::vector<Sheet::Row> Rows(const CBankArray& banks) {
    std::vector<Sheet::Row> rows;
    for (std::size_t b = 0; b < banks.size(); ++b) {
        std::string heading;
        for (const CItemAddress& item : CItemAddress::InTreeOrder(b)) {
            const std::string name = Sheet::NameText(item.NameIn(banks));
            if (item.IsHeading())
                heading = name;
            rows.push_back({item.ToString(), CItemAddress::KindName(item.GetKind()), name,
                            "User " + std::to_string(b + 1), item.IsHeading() ? "" : heading});
        }
    }
    return rows;
}

} // namespace

int RunExport(const CCommandLine& line) {
    line.ExpectOperands(2, 2, "[--force] FILE NAMES.ods|NAMES.xlsx|NAMES.csv");
    const std::string& path = line.Operands()[0];
    const std::string& target = line.Operands()[1];
    Sheet::Format format;
    if (!Sheet::FormatOfName(target, format))
        line.Fail("NAMES must end in .ods, .xlsx or .csv, which says what to write");
    const bool force = line.Has("--force");
    struct stat st;
    if (!force && ::lstat(target.c_str(), &st) == 0)
        throw CToolError(target + ": already exists; --force replaces it");
    const auto banks = LoadBanks(path);
    try {
        WriteWholeFile(target, force, [&](CFile& file, const std::string& temporary) {
            if (format == Sheet::Format::Xlsx) {
                Sheet::WriteXlsx(Rows(*banks), temporary, target);
                return;
            }
            const std::string bytes =
                format == Sheet::Format::Ods ? Sheet::WriteOds(Rows(*banks)) : NamesCsv(*banks);
            file.Write(bytes.data(), bytes.size());
        });
    } catch (const CFileException& e) {
        if (e.GetError() == EEXIST && !force)
            throw CToolError(target + ": already exists; --force replaces it");
        throw;
    }
    return 0;
}
