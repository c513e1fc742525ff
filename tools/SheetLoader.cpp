// SPDX-License-Identifier: GPL-3.0-or-later
// The tool's side of the spreadsheet module: found from the program's own
// folder (installed, in the package's module folder; in the build tree,
// beside the program), loaded on first use and kept for the run.
#include "tools/SheetModule.h"

#include "QorVersion.h"
#include "base/ModuleLoader.h"
#include "tools/ToolError.h"

#include <string>

// The module's folder relative to the program's, as installed.
#ifndef QOR_TOOL_MODULE_DIR
#define QOR_TOOL_MODULE_DIR "."
#endif

namespace {

constexpr const char* kModuleName = "qor-tool-sheets.so";

const SheetModule& Module() {
    static const SheetModule* loaded = [] {
        std::string problem;
        const SheetModule* module = LoadModuleTable<SheetModule>(
            QOR_TOOL_MODULE_DIR, kModuleName, QOR_SHEET_ENTRY, "the spreadsheet support",
            "qor-tool", QOR_VERSION, problem);
        if (!module)
            throw CToolError(problem);
        return module;
    }();
    return *loaded;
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
