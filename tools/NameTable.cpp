// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/NameTable.h"

#include "tools/Commands.h"
#include "tools/Csv.h"
#include "tools/Spreadsheet.h"
#include "tools/ToolError.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace {

std::vector<NameRow> CsvRows(std::string_view text, const std::string& path) {
    const std::vector<Csv::Record> records = Csv::Parse(text, path);
    // The header is compared exactly, case included, unlike a sheet's, and must have just these
    // two fields.
    if (records.empty() || records[0].fields.size() != 2 || records[0].fields[0] != "item" ||
        records[0].fields[1] != "name")
        throw CToolError(path + ":" + std::to_string(records.empty() ? 1 : records[0].line) +
                         ": the first line must be the header item,name");
    std::vector<NameRow> rows;
    for (std::size_t r = 1; r < records.size(); ++r) {
        const Csv::Record& record = records[r];
        const std::string where = path + ":" + std::to_string(record.line) + ": ";
        if (record.fields.size() != 2)
            throw CToolError(where + "expected 2 fields (item,name), found " +
                             std::to_string(record.fields.size()));
        // Item and name share one position, as a message can place them only by line. The order
        // follows NameRow's members: itemAt, nameAt, seenAs, item, name, fromSheet.
        rows.push_back({where, where, "on line " + std::to_string(record.line), record.fields[0],
                        record.fields[1], false});
    }
    return rows;
}

// Only the cell's text is lowered, so header must be given in lower case. The lengths have to
// agree too: "Item" matches "item", but "Item " does not.
bool IsHeader(const std::string& text, std::string_view header) {
    return std::equal(text.begin(), text.end(), header.begin(), header.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

std::vector<NameRow> SheetRows(const std::vector<Sheet::Cell>& cells, const std::string& path) {
    if (cells.empty())
        throw CToolError(path + ": the first sheet is empty; its first row must head the "
                                "columns item and name");
    // The first cell's row is taken as the header, and the loop below stops at the first cell of
    // another row. Both rely on the cells coming in row order.
    const std::size_t headerRow = cells.front().row;
    // 0 means not found yet, which works because columns count from 1.
    std::size_t itemColumn = 0, nameColumn = 0;
    for (const Sheet::Cell& cell : cells) {
        if (cell.row != headerRow)
            break;
        for (auto [header, column] : {std::pair{"item", &itemColumn}, {"name", &nameColumn}}) {
            if (!IsHeader(cell.text, header))
                continue;
            if (*column)
                throw CToolError(path + ": " + Sheet::CellReference(cell.row, cell.column) +
                                 ": a second column headed " + header + " (the first is " +
                                 Sheet::CellReference(cell.row, *column) + ")");
            *column = cell.column;
        }
    }
    if (!itemColumn || !nameColumn)
        throw CToolError(path + ": " + Sheet::CellReference(headerRow, 1) + ": row " +
                         std::to_string(headerRow) +
                         ", the first that holds anything, must head the columns item and name");
    std::vector<NameRow> rows;
    // Gathers a row's two cells in whichever order the columns stand; walking the map later yields
    // the rows in ascending order.
    std::map<std::size_t, NameRow> byRow;
    for (const Sheet::Cell& cell : cells) {
        if (cell.row == headerRow || (cell.column != itemColumn && cell.column != nameColumn))
            continue;
        const std::string reference = Sheet::CellReference(cell.row, cell.column);
        if (!cell.typed.empty())
            PrintWarning(path + ": " + reference + ": holds " + cell.typed +
                         ", taken as the text it shows: \"" + cell.text + "\"");
        NameRow& row = byRow[cell.row];
        (cell.column == itemColumn ? row.item : row.name) = cell.text;
        // Set only by an item cell, so an empty seenAs below means the row had none. An item
        // without a name cell is kept, with an empty name.
        if (cell.column == itemColumn)
            row.seenAs = "in " + reference;
    }
    for (auto& [number, row] : byRow) {
        const std::string itemReference = Sheet::CellReference(number, itemColumn);
        row.itemAt = path + ": " + itemReference + ": ";
        row.nameAt = path + ": " + Sheet::CellReference(number, nameColumn) + ": ";
        row.fromSheet = true;
        // With item in column A and name in C, a row 5 that holds only C5 fails here, naming C5 as
        // the place and A5 as the missing item.
        if (row.seenAs.empty())
            throw CToolError(row.nameAt + "a name, but no item in " + itemReference);
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace

// The format is settled from the content and the name together before any parsing. The input is
// read by the operand itself, while path is what messages call it.
std::vector<NameRow> ReadNameRows(const std::string& operand) {
    const std::string path = Csv::InputName(operand);
    const std::string bytes = Csv::ReadInput(operand);
    const Sheet::Format format = Sheet::FormatOf(bytes, path);
    if (format == Sheet::Format::Csv)
        return CsvRows(bytes, path);
    return SheetRows(Sheet::Read(bytes, format, path), path);
}
