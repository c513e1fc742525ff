// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/Commands.h"

#include "document/core/SafeSave.h"
#include "framework/core/FileException.h"
#include "model/ItemAddress.h"
#include "model/ItemName.h"
#include "tools/Csv.h"
#include "tools/Spreadsheet.h"
#include "tools/ToolError.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every name, bank by bank as the tree shows them, each with the bank and
// the group or kit it belongs to, for reading.
std::vector<Sheet::Row> Rows(const CBankArray& banks) {
    std::vector<Sheet::Row> rows;
    for (std::size_t b = 0; b < banks.size(); ++b) {
        // Starts empty for each bank, so no heading carries over from the one before.
        std::string heading;
        for (const CItemAddress& item : CItemAddress::InTreeOrder(b)) {
            const std::string name = Sheet::NameText(item.NameIn(banks));
            // Items that follow take this name until the next heading, so the tree order must put
            // a heading before its members.
            if (item.IsHeading())
                heading = name;
            // The order is address, kind, name, bank, heading. Bank 0 is shown as "User 1", and a
            // heading leaves its own last field empty.
            rows.push_back({item.ToString(), CItemAddress::KindName(item.GetKind()), name,
                            "User " + std::to_string(b + 1), item.IsHeading() ? "" : heading});
        }
    }
    return rows;
}

// The written spreadsheet read back as import reads it: the library that
// writes .xlsx does not report every failed write, so a file is trusted only
// once it shows every cell as it was given.
void ExpectReadsBack(const std::string& temporary, Sheet::Format format,
                     const std::vector<Sheet::Row>& rows, const std::string& target) {
    std::vector<Sheet::Cell> expected;
    auto add = [&](std::size_t r, const Sheet::Row& row) {
        // Empty fields are not expected back as cells, while the others keep their column, counted
        // from 1.
        for (std::size_t c = 0; c < row.size(); ++c)
            if (!row[c].empty())
                expected.push_back({r, c + 1, row[c], {}});
    };
    // The header takes row 1, so rows[0] is expected in row 2.
    add(1, Sheet::Header());
    for (std::size_t r = 0; r < rows.size(); ++r)
        add(r + 2, rows[r]);
    std::vector<Sheet::Cell> read;
    // If reading fails with CToolError, read stays empty and the comparison below reports it. A
    // CFileException is not caught here.
    try {
        const std::string bytes = Csv::ReadInput(temporary);
        Sheet::CheckWhole(bytes, target);
        read = Sheet::Read(bytes, format, target);
    } catch (const CToolError&) {
        // told below
    }
    // With both ends given, missing or extra cells count as a difference. Cells are compared in
    // order, row by row and left to right, and none may have a typed value.
    const bool same = std::equal(expected.begin(), expected.end(), read.begin(), read.end(),
                                 [](const Sheet::Cell& a, const Sheet::Cell& b) {
                                     return a.row == b.row && a.column == b.column &&
                                            a.text == b.text && b.typed.empty();
                                 });
    if (!same)
        throw CToolError(target + ": the spreadsheet written does not read back as written "
                                  "(a failed write?); nothing was written");
}

} // namespace

// The format and target are checked before the image is loaded. WriteWholeFile then has the
// content produced under a temporary name, and a spreadsheet is read back from there before the
// callback returns.
int RunExport(const CCommandLine& line) {
    line.ExpectOperands(2, 2, "[--force] FILE NAMES.ods|NAMES.xlsx|NAMES.csv");
    const std::string& path = line.Operands()[0];
    const std::string& target = line.Operands()[1];
    Sheet::Format format;
    if (!Sheet::FormatOfName(target, format))
        line.Fail("NAMES must end in .ods, .xlsx or .csv, which says what to write");
    const bool force = line.Has("--force");
    struct stat st;
    // This early test saves loading the image for nothing. A target that appears later is caught
    // by the EEXIST case below, which gives the same message.
    if (!force && ::lstat(target.c_str(), &st) == 0)
        throw CToolError(target + ": already exists; --force replaces it");
    const auto banks = LoadBanks(path);
    try {
        WriteWholeFile(target, force, [&](CFile& file, const std::string& temporary) {
            if (format == Sheet::Format::Csv) {
                const std::string bytes = NamesCsv(*banks);
                file.Write(bytes.data(), bytes.size());
                // CSV is finished here, without the read-back the two spreadsheet formats go
                // through.
                return;
            }
            const std::vector<Sheet::Row> rows = Rows(*banks);
            if (format == Sheet::Format::Xlsx) {
                // This writer takes the temporary file's name, while the other formats write
                // through the open file.
                Sheet::WriteXlsx(rows, temporary, target);
            } else {
                const std::string bytes = Sheet::WriteOds(rows);
                file.Write(bytes.data(), bytes.size());
            }
            ExpectReadsBack(temporary, format, rows, target);
        });
    } catch (const CFileException& e) {
        if (e.GetError() == EEXIST && !force)
            throw CToolError(target + ": already exists; --force replaces it");
        throw;
    }
    return 0;
}
