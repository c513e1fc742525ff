// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "archive/engine/ArchiveWalk.h"
#include "archive/engine/ImageView.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class CFileReader;

// The tool's side of an archive walk: scanning in worker processes and
// printing per-file results in path order.
namespace ArchiveWalk {

// Prints what a command finds in each file, in path order, as it comes: the
// listing's files passed over and its errors first, then each file's text on
// stdout with its error on stderr at its place. Holds no more than a
// buffer's worth of output.
class CPrinter {
public:
    explicit CPrinter(const CImageList& list);
    explicit CPrinter(const std::vector<std::string>& listErrors);
    ~CPrinter();
    CPrinter(const CPrinter&) = delete;
    CPrinter& operator=(const CPrinter&) = delete;

    void Take(std::string_view text, std::string_view error);
    // Prints what is held; returns whether there was any error.
    bool Finish();
    // As Finish, for a search whose texts are its matches: the exit status,
    // 2 on any error, else 0 when anything matched and 1 when nothing did.
    int MatchStatus();

private:
    std::string m_Out;
    bool m_Failed = false;
    bool m_Matched = false;
};

// Sets how reader reads each of count files: cold, the first page on its
// own and then the rest answers sooner for a few thousand files, later for
// many more.
void PrepareReader(CFileReader& reader, std::size_t count);

// Reads every file once, on every core, in worker processes, and gives
// printer what scan(index, image) returns for each complete image, in path
// order. A file that could not be read or is not a complete image gets its
// error instead and is not scanned. scan runs in another process: it may
// change nothing but what it returns.
void ScanAll(const CImageList& list,
             const std::function<std::string(std::size_t index, const CImageView& image)>& scan,
             CPrinter& printer);

// Prints the listing's files passed over and its errors, then each file's
// text in path order with its read error on stderr at its place. Returns
// whether there was any error.
bool PrintByFile(const CImageList& list, const std::vector<std::string>& texts,
                 const std::vector<std::string>& readErrors);

} // namespace ArchiveWalk
