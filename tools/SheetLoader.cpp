// SPDX-License-Identifier: GPL-3.0-or-later
// The tool's side of the spreadsheet module, loaded on first use.
#include "tools/SheetModule.h"

#include "tools/ToolModule.h"

#include <string>

namespace {

const SheetModule& Module() {
    static const SheetModule& loaded = LoadToolModule<SheetModule>(
        "qor-tool-sheets.so", QOR_SHEET_ENTRY, "the spreadsheet support");
    return loaded;
}

} // namespace

namespace Sheet {

Format FormatOf(std::string_view bytes, const std::string& path) {
    // CSV, which the tool reads itself, needs no module: not a zip archive
    // and not named as a spreadsheet.
    Format named = Format::Csv;
    if (!bytes.starts_with("PK\x03\x04") && !bytes.starts_with("PK\x05\x06") &&
        (!FormatOfName(path, named) || named == Format::Csv))
        return Format::Csv;
    return Module().formatOf(bytes, path);
}

std::vector<Cell> Read(std::string_view bytes, Format format, const std::string& path) {
    return Module().read(bytes, format, path);
}

void CheckWhole(std::string_view bytes, const std::string& path) {
    Module().checkWhole(bytes, path);
}

std::string WriteOds(const std::vector<Row>& rows) {
    return Module().writeOds(rows);
}

void WriteXlsx(const std::vector<Row>& rows, const std::string& path, const std::string& name) {
    Module().writeXlsx(rows, path, name);
}

} // namespace Sheet
