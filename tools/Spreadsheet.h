// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Names through spreadsheets: OpenDocument (.ods) and Office Open XML
// (.xlsx) files, written with every cell a text cell so that no spreadsheet
// turns "007", "3/4" or "=1+1" into a number, a date or a formula, and read
// back as the text each cell shows.
namespace Sheet {

enum class Format { Csv, Ods, Xlsx };

// By content: a zip archive whose mimetype entry names an OpenDocument
// spreadsheet, or one with a [Content_Types].xml; anything else is CSV,
// unless the extension of path promises a spreadsheet (then it is refused
// as damaged). Throws CToolError for a zip that is neither.
Format FormatOf(std::string_view bytes, const std::string& path);
// By the extension of path (any case): nothing for an unknown one.
bool FormatOfName(const std::string& path, Format& format);

// "A1", "C17", "AA3": column and row from 1.
std::string CellReference(std::size_t row, std::size_t column);

// A cell that shows something. typed names what the cell held when it was
// not text ("a number", "a date", "a formula"...): its text is then the
// text the spreadsheet shows for it.
struct Cell {
    std::size_t row = 0, column = 0; // from 1
    std::string text;                // UTF-8
    std::string typed;
};

// The cells of the first sheet that show anything, row by row. The archive
// and the XML in it are bounded (entries, sizes, cells; no document type
// declarations, so no entities). Throws CToolError naming path for a
// damaged, truncated or hostile file.
std::vector<Cell> Read(std::string_view bytes, Format format, const std::string& path);

// Every entry of the archive read to its end, its CRC checked, and each XML
// part parsed whole: what a written file must pass before it is trusted.
// Throws CToolError as Read does.
void CheckWhole(std::string_view bytes, const std::string& path);

// One row of an export, all text: the columns of Header().
using Row = std::vector<std::string>;
const Row& Header();

// A name's bytes as a cell's text: Latin-1 as UTF-8; C0 controls and DEL,
// which XML cannot carry, as their Unicode control pictures (U+2400-U+241F,
// U+2421), which import refuses as it refuses control characters.
std::string NameText(std::string_view bytes);
// Explains a control picture in text, for the refusal: empty when none.
std::string ControlPictureIn(std::string_view text);

// The spreadsheet's bytes: a frozen header row, column widths that fit, every
// cell a text cell formatted as text.
std::string WriteOds(const std::vector<Row>& rows);
// Writes the workbook to path (a fresh temporary). Throws CToolError.
void WriteXlsx(const std::vector<Row>& rows, const std::string& path, const std::string& name);

} // namespace Sheet
