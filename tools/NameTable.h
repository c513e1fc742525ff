// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

// The rows of a names file for import: a CSV with the header item,name, or
// the first sheet of an .ods or .xlsx file with columns headed item and
// name, whatever else it holds. Each row says how messages place its cells.
struct NameRow {
    std::string itemAt, nameAt; // "names.csv:3: ", "names.ods: A3: "
    std::string seenAs;         // "on line 3", "in A3"
    std::string item, name;     // UTF-8
    bool fromSheet = false;
};

// Reads the file (or standard input for "-") and its rows, warning about
// cells typed as numbers, dates or formulas. Throws CToolError or
// CFileException.
std::vector<NameRow> ReadNameRows(const std::string& operand);
