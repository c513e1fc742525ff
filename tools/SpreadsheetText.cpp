// SPDX-License-Identifier: GPL-3.0-or-later
// What the tool itself knows of spreadsheets, without the libraries that read
// and write them (those are in the module, see SheetModule.h).
#include "tools/Spreadsheet.h"

#include "base/TerminalText.h"
#include "model/ItemName.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace Sheet {

namespace {

// Only text is lowered, so end must be given in lower case: "Names.ODS" ends with ".ods", but
// nothing would end with ".ODS".
bool EndsWithNoCase(const std::string& text, std::string_view end) {
    if (text.size() < end.size())
        return false;
    return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(b)) == a; });
}

} // namespace

// On false, format keeps the value it had, so a caller must look at the result before using it.
bool FormatOfName(const std::string& path, Format& format) {
    if (EndsWithNoCase(path, ".ods"))
        format = Format::Ods;
    else if (EndsWithNoCase(path, ".xlsx"))
        format = Format::Xlsx;
    else if (EndsWithNoCase(path, ".csv"))
        format = Format::Csv;
    else
        return false;
    return true;
}

std::string CellReference(std::size_t row, std::size_t column) {
    std::string letters;
    // Columns count from 1 and the digits run from A to Z with no zero, hence the c - 1. Column 28
    // gives 27 % 26 = 1, B, then c = 27 / 26 = 1 gives A in front: "AB".
    for (std::size_t c = column; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters + std::to_string(row);
}

const Row& Header() {
    static const Row header{"item", "kind", "name", "bank", "group or kit"};
    return header;
}

// Works byte by byte, with byte 0x07 becoming U+2407. ControlPictureIn finds these pictures again,
// so the two ranges must change together.
std::string NameText(std::string_view bytes) {
    std::string out;
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        char32_t picture = 0;
        if (c < 0x20)
            picture = 0x2400 + c;
        else if (c == 0x7F)
            picture = 0x2421;
        if (!picture) {
            ItemName::AppendUtf8(out, std::string_view(&ch, 1));
            continue;
        }
        TerminalText::AppendUtf8(out, picture);
    }
    return out;
}

std::string ControlPictureIn(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t code = 0;
        const std::size_t n = ItemName::DecodeUtf8(text, i, code);
        // Text that does not decode ends the search with no finding.
        if (n == 0)
            return {};
        // U+2420 is left out because NameText makes no picture for 0x20, the space.
        if ((code >= 0x2400 && code <= 0x241F) || code == 0x2421) {
            const unsigned byte = code == 0x2421 ? 0x7F : static_cast<unsigned>(code - 0x2400);
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", byte);
            return "holds " + std::string(text.substr(i, n)) +
                   ", the picture of the control character " + hex +
                   ", which a name cannot take";
        }
        i += n;
    }
    return {};
}

} // namespace Sheet
