// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tools/Spreadsheet.h"

// Reading and writing spreadsheets goes through libzip, expat and
// libxlsxwriter (with libcrypto below libzip): loaded at every start they
// cost the tool a millisecond and more each time it runs, and each worker
// process it starts a slower fork. So they live in a module (qor-tool-sheets.so)
// that the tool loads when a command first reads or writes a spreadsheet.
// The module hands over its functions in this table; the tool's own
// Sheet::FormatOf, Read, CheckWhole, WriteOds and WriteXlsx call them.
struct SheetModule {
    Sheet::Format (*formatOf)(std::string_view bytes, const std::string& path);
    std::vector<Sheet::Cell> (*read)(std::string_view bytes, Sheet::Format format,
                                     const std::string& path);
    void (*checkWhole)(std::string_view bytes, const std::string& path);
    std::string (*writeOds)(const std::vector<Sheet::Row>& rows);
    void (*writeXlsx)(const std::vector<Sheet::Row>& rows, const std::string& path,
                      const std::string& name);
};

// The module's one entry: its table, or null when version is not the one it
// was built for.
#define QOR_SHEET_ENTRY "qor_tool_sheets"
extern "C" {
using SheetEntry = const SheetModule* (*)(const char* version);
}
