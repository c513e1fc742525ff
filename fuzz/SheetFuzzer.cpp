// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes through the spreadsheet reader, as import hands it a names
// file: every outcome is cells or a CToolError, never a crash, a leak or a
// cell outside the bounds the reader promises.

#include "tools/Spreadsheet.h"
#include "tools/ToolError.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const char* path : {"names.ods", "names.xlsx"}) {
        try {
            const Sheet::Format format = Sheet::FormatOf(bytes, path);
            if (format == Sheet::Format::Csv)
                continue;
            try {
                Sheet::CheckWhole(bytes, path);
            } catch (const CToolError&) {
                // refused; the reader may still take what it needs
            }
            for (const Sheet::Cell& cell : Sheet::Read(bytes, format, path))
                if (cell.row == 0 || cell.column == 0 || cell.text.size() > (1u << 16)) {
                    std::fprintf(stderr, "sheet fuzzer: a cell out of bounds\n");
                    std::abort();
                }
        } catch (const CToolError&) {
            // refused, as it may be
        }
    }
    return 0;
}
