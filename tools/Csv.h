// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// RFC 4180 comma-separated values: fields quoted when they need it, records
// ended by CRLF. The reader also takes LF endings and a leading byte-order mark.
namespace Csv {

// One field, quoted when it holds a comma, a quote, a line break or
// surrounding spaces.
void AppendField(std::string& out, std::string_view field);
inline constexpr std::string_view kEndOfRecord = "\r\n";

struct Record {
    std::size_t line; // where the record starts, from 1
    std::vector<std::string> fields;
};

// The most a names file may hold; a listing of every name takes about 30 KB.
inline constexpr std::size_t kMaxInputSize = 1 << 20;

// The text of a names file, or of standard input for "-"; a pipe or FIFO is
// read to its end. Throws CFileException, or CToolError past kMaxInputSize.
std::string ReadInput(const std::string& path);
// How messages name the input: "standard input" for "-".
std::string InputName(const std::string& path);

// Parses the whole text; empty lines are skipped. Throws CToolError with
// "path:line: reason" on malformed input.
std::vector<Record> Parse(std::string_view text, const std::string& path);

} // namespace Csv
