// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "QorVersion.h"
#include "base/ModuleLoader.h"
#include "tools/ToolError.h"

#include <string>

// The modules' folder relative to the program's, as installed.
#ifndef QOR_TOOL_MODULE_DIR
#define QOR_TOOL_MODULE_DIR "."
#endif

// One of the tool's modules (name, with the entry entry), found from the
// program's own folder (installed, in the package's module folder; in the
// build tree, beside the program) and built for this version: its table, or
// a CToolError saying what (such as "the spreadsheet support") is wrong.
// The module stays loaded for the run.
template <typename Table>
const Table& LoadToolModule(const char* name, const char* entry, const std::string& what) {
    std::string problem;
    const Table* table = LoadModuleTable<Table>(QOR_TOOL_MODULE_DIR, name, entry, what, "qor-tool",
                                                QOR_VERSION, problem);
    if (!table)
        throw CToolError(problem);
    return *table;
}
