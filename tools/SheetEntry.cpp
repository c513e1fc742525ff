// SPDX-License-Identifier: GPL-3.0-or-later
// The entry of the spreadsheet module: its functions for the tool of the same
// version.
#include "tools/SheetModule.h"

#include "QorVersion.h"

#include <cstring>

extern "C" __attribute__((visibility("default"))) const SheetModule*
qor_tool_sheets(const char* version) {
    static const SheetModule table{&Sheet::FormatOf, &Sheet::Read, &Sheet::CheckWhole,
                                   &Sheet::WriteOds, &Sheet::WriteXlsx};
    return version && std::strcmp(version, QOR_VERSION) == 0 ? &table : nullptr;
}
